// Answers to page commands reach WebKit only on the main thread, also when the event loop has
// ended and the workers are still finishing their queued vault saves.
#include <gtest/gtest.h>
#include <glib.h>

#include <atomic>
#include <memory>
#include <thread>

#include "platform/gtk/gtk_platform.h"

namespace moxary::platform {
namespace {

TEST(GtkMainThread, TaskPostedFromAWorkerWithNoLoopRunningWaitsForTheMainThread) {
  auto platform = make_gtk_platform();
  const auto main_thread = std::this_thread::get_id();
  std::atomic<bool> ran = false;
  std::thread::id ran_on;
  // Nothing owns the default main context here, as after the window's loop has ended.
  std::thread worker([&] {
    platform->post_to_main([&] {
      ran_on = std::this_thread::get_id();
      ran = true;
    });
  });
  worker.join();
  EXPECT_FALSE(ran) << "the task ran on the worker that posted it";
  for (int i = 0; i < 100 && !ran; ++i) g_main_context_iteration(nullptr, FALSE);
  ASSERT_TRUE(ran);
  EXPECT_EQ(ran_on, main_thread);
}

TEST(GtkMainThread, TaskPostedOnTheMainThreadInsideTheLoopRunsAtOnce) {
  auto platform = make_gtk_platform();
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  struct State {
    Platform* platform;
    GMainLoop* loop;
    bool ran_before_return = false;
  } state{platform.get(), loop};
  g_idle_add(
      [](gpointer data) -> gboolean {
        auto* s = static_cast<State*>(data);
        bool ran = false;
        s->platform->post_to_main([&ran] { ran = true; });
        s->ran_before_return = ran;
        g_main_loop_quit(s->loop);
        return G_SOURCE_REMOVE;
      },
      &state);
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  EXPECT_TRUE(state.ran_before_return);
}

}  // namespace
}  // namespace moxary::platform
