// The platform's save dialog, closed as a person closes it: Escape. Under load the key repeats,
// so GTK is asked to close the dialog twice before it handles the first request. The dialog
// answers once, and nothing of the closed dialog reaches the next one, which opens and stays.
// Needs a display (the ctest run under Xvfb); without one the test is skipped.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "context/window_icon.h"
#include "platform/gtk/gtk_platform.h"

namespace moxary::platform {
namespace {

GtkWindow* visible_window_titled(const char* title) {
  GtkWindow* found = nullptr;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* l = toplevels; l; l = l->next) {
    GtkWindow* w = GTK_WINDOW(l->data);
    const char* t = gtk_window_get_title(w);
    if (t && std::strcmp(t, title) == 0 && gtk_widget_get_visible(GTK_WIDGET(w))) found = w;
  }
  g_list_free(toplevels);
  return found;
}

template <typename Done>
bool iterate_until(Done done, int rounds = 2000) {
  for (int i = 0; i < rounds && !done(); ++i) {
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(1000);
  }
  return done();
}

TEST(GtkSaveDialog, EscapeRepeatedBeforeTheCloseIsHandledAnswersOnceAndTheNextDialogStays) {
  int argc = 0;
  char** argv = nullptr;
  auto platform = make_gtk_platform();
  if (platform->initialize(argc, argv)) GTEST_SKIP() << "no display";
  // A GObject or GTK warning here is a freed window being used: make it end the test.
  for (const char* domain : {"GLib-GObject", "Gtk", "Gdk"}) {
    g_log_set_fatal_mask(domain, static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING));
  }

  WindowSpec spec;
  spec.icon = context::default_window_icon();
  spec.config.url = "blank.html";
  spec.serve = [](std::string_view) { return context::HttpResponse{404, {}, ""}; };
  std::string error;
  Window* window = platform->create_window(spec, error);
  ASSERT_NE(window, nullptr) << error;

  int answers = 0;
  std::optional<std::filesystem::path> chosen = std::filesystem::path("not answered");
  const SaveDialogOptions options{"Save attachment", "notes.bin", {}};
  platform->show_save_dialog(*window, options, [&](std::optional<std::filesystem::path> path) {
    ++answers;
    chosen = path;
  });
  GtkWindow* first = nullptr;
  ASSERT_TRUE(iterate_until([&] { return (first = visible_window_titled("Save attachment")) != nullptr; }));
  // Escape, and its repeat, each ask the dialog to close.
  gtk_window_close(first);
  gtk_window_close(first);
  ASSERT_TRUE(iterate_until([&] { return answers > 0; }));
  iterate_until([] { return false; }, 200);
  EXPECT_EQ(answers, 1);
  EXPECT_FALSE(chosen.has_value()) << "a cancelled dialog answers no path";

  // Clicking again opens the dialog again, and it stays until the person answers it.
  int second_answers = 0;
  platform->show_save_dialog(*window, options, [&](std::optional<std::filesystem::path>) { ++second_answers; });
  GtkWindow* second = nullptr;
  ASSERT_TRUE(iterate_until([&] { return (second = visible_window_titled("Save attachment")) != nullptr; }));
  iterate_until([] { return false; }, 300);
  EXPECT_EQ(second_answers, 0) << "the second dialog was closed without the person";
  EXPECT_NE(visible_window_titled("Save attachment"), nullptr);
  if (GtkWindow* open = visible_window_titled("Save attachment")) gtk_window_close(open);
  iterate_until([&] { return second_answers > 0; });
  EXPECT_EQ(second_answers, 1);
}

}  // namespace
}  // namespace moxary::platform
