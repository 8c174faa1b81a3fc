#include "platform/gtk/gtk_platform.h"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <glib-unix.h>
#include <webkit2/webkit2.h>

#include <sodium.h>

#include <atomic>
#include <cmath>
#include <csignal>
#include <cstring>
#include <iostream>

namespace moxary::platform {

namespace {

void run_on_main(std::function<void()> task);

// The reply to one page message, answered once, on the main thread. A call that is dropped
// without an answer still settles the page's promise.
//
// The answer travels as the reply's error text, which WebKit hands to the page as the message of
// the rejection, and bridge.js reads the answer back from it. A value reply needs a script value,
// and a script value belongs to a script context: the message's own context is the one WebKit
// keeps for page messages until ten seconds pass without one, then lets go and replaces. An answer
// made later than that (a save dialog left open, a key derivation) kept that old context alive, and
// its JavaScriptCore VM was then destroyed in our callback while WebKit's newer one lived on the
// same thread: the program died in `JSC::VM::~VM` (`StringImpl::hashSlowCase`) or with its heap
// damaged. A context of the host's own would likewise live beside WebKit's. Text needs neither.
class PendingReply {
 public:
  explicit PendingReply(WebKitScriptMessageReply* reply) : reply_(webkit_script_message_reply_ref(reply)) {}
  // The last reference may go on a worker thread; WebKit objects are used on the main one.
  ~PendingReply() {
    if (!reply_) return;
    run_on_main([reply = reply_] {
      send_to(reply, R"({"ok":false,"error":"The host dropped the command without an answer"})");
    });
  }

  // Main thread only.
  void send(const std::string& json_text) {
    if (!reply_) return;
    send_to(reply_, json_text);
    reply_ = nullptr;
  }

 private:
  static void send_to(WebKitScriptMessageReply* reply, const std::string& json_text) {
    webkit_script_message_reply_return_error_message(reply, json_text.c_str());
    webkit_script_message_reply_unref(reply);
  }

  WebKitScriptMessageReply* reply_;
};

std::string encode_answer(const shell::Answer& answer) {
  nlohmann::json out;
  out["ok"] = answer.ok;
  if (answer.ok) out["value"] = answer.value;
  else out["error"] = answer.error;
  // Invalid UTF-8 in a value must not throw here; replace it.
  return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Runs `task` once from the default main loop, which also frees it. Thread-safe.
void queue_on_main(gint priority, std::function<void()> task) {
  auto* boxed = new std::function<void()>(std::move(task));
  g_idle_add_full(
      priority,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// At once on the main thread while its loop runs; otherwise queued for that loop. Not through
// g_main_context_invoke: when no loop owns the default context (once the window's loop has
// ended and the workers finish their queued vault saves) it runs the task on the calling
// worker, which then answers WebKit and releases its script context off the main thread.
void run_on_main(std::function<void()> task) {
  if (g_main_context_is_owner(g_main_context_default())) {
    task();
    return;
  }
  queue_on_main(G_PRIORITY_DEFAULT, std::move(task));
}

bool is_own_page(const char* uri) {
  if (!uri) return false;
  const std::string prefix = std::string(kOrigin) + "/";
  return std::string_view(uri).starts_with(prefix);
}

class GtkWindowImpl final : public Window {
 public:
  GtkWindowImpl(const WindowSpec& spec, std::string& error);
  ~GtkWindowImpl() override = default;

  bool ok() const { return window_ != nullptr; }
  std::string label() const override { return spec_.config.label; }
  void minimize() override { gtk_window_iconify(GTK_WINDOW(window_)); }
  void toggle_maximize() override {
    if (is_maximized()) gtk_window_unmaximize(GTK_WINDOW(window_));
    else gtk_window_maximize(GTK_WINDOW(window_));
  }
  bool is_maximized() const override { return gtk_window_is_maximized(GTK_WINDOW(window_)); }
  void close() override { gtk_window_close(GTK_WINDOW(window_)); }
  void start_dragging() override;
  GtkWindow* gtk_window() const { return GTK_WINDOW(window_); }

 private:
  static void serve_request(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer self);
  static gboolean on_motion(GtkWidget*, GdkEventMotion* event, gpointer self);
  static gboolean on_query_tooltip(GtkWidget* widget, gint, gint, gboolean, GtkTooltip*, gpointer self);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self);

  WindowSpec spec_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  // The last primary press inside the page: a drag starts from it.
  struct Press {
    guint button = 0;
    gint x_root = 0, y_root = 0;
    guint32 time = 0;
  } last_press_;
  // From a press until the pointer moves away from it, the page shows no tooltip: the press
  // usually changed what is under the pointer (a dialog opened over the button), but WebKit
  // keeps the pressed element's title until the next move and showed it over the new content.
  bool tooltip_held_ = false;
  double held_x_root_ = 0, held_y_root_ = 0;
};

GtkWindowImpl::GtkWindowImpl(const WindowSpec& spec, std::string& error) : spec_(spec) {
  const auto& config = spec_.config;
  // The web view's own data and cache folders: by default WebKit writes local storage, the HSTS
  // store and media keys into the application data folder itself, beside the vault files.
  WebKitWebContext* context;
  if (!spec_.website_data_folder.empty()) {
    const std::string data = spec_.website_data_folder.string();
    const std::string cache = (std::filesystem::path(g_get_user_cache_dir()) / (g_get_prgname() ? g_get_prgname() : "moxary") /
                               std::string(kWebsiteDataFolder)).string();
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
  } else {
    context = webkit_web_context_new();
  }
  webkit_web_context_register_uri_scheme(context, std::string(kScheme).c_str(), serve_request, this,
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kScheme).c_str());
  if (spec_.automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), this);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  for (const auto& source : spec_.page_scripts) {
    WebKitUserScript* script = webkit_user_script_new(
        source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
        nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "shell", nullptr);
  g_signal_connect(content, "script-message-with-reply-received::shell", G_CALLBACK(on_message), this);

  // A steady caret: a blinking one makes the page draw a frame twice a second for as long as a
  // field has focus, and with the page drawn on the CPU that alone doubled what an idle window
  // with its composer focused cost (about 1.8% more of a core across the program and the web
  // process). GTK's own entries stop blinking after 10 s idle for this reason; the web view has no
  // such pause, so its blink is made too slow to happen. Not "gtk-cursor-blink" off: WebKit then
  // keeps drawing the caret, which cost more than twice as much as the blinking.
  if (GtkSettings* gtk = gtk_settings_get_default()) g_object_set(gtk, "gtk-cursor-blink-time", G_MAXINT, nullptr);
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                       "user-content-manager", content, "is-controlled-by-automation",
                                       spec_.automation ? TRUE : FALSE, nullptr));
  g_object_unref(content);
  g_object_unref(context);
  if (!view_) {
    error = "the web view could not be created";
    return;
  }
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  // Drawn on the CPU, not composited through OpenGL: without a GPU (a virtual display, many
  // remote and virtual machines) the compositing runs in Mesa's software rasterizer, and with a
  // few dozen messages in view each new message cost the page about 8 s of CPU over eight
  // rasterizer threads instead of about 1 s. A chat window has no animation that needs the GPU.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  const GdkRGBA background{config.background.r / 255.0, config.background.g / 255.0,
                           config.background.b / 255.0, config.background.a / 255.0};
  webkit_web_view_set_background_color(view_, &background);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "button-press-event", G_CALLBACK(on_button_press), this);
  g_signal_connect(view_, "motion-notify-event", G_CALLBACK(on_motion), this);
  g_signal_connect(view_, "query-tooltip", G_CALLBACK(on_query_tooltip), this);
  if (spec_.on_first_load) {
    g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                       auto* self = static_cast<GtkWindowImpl*>(data);
                       if (event != WEBKIT_LOAD_FINISHED || !self->spec_.on_first_load) return;
                       auto done = std::move(self->spec_.on_first_load);
                       self->spec_.on_first_load = nullptr;
                       done();
                     }),
                     this);
  }
  // window.close() from the page, or an automation session ending, closes the window.

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* w = GTK_WINDOW(window_);
  gtk_window_set_title(w, config.title.c_str());
  gtk_window_set_default_size(w, config.width, config.height);
  GdkGeometry hints{};
  hints.min_width = config.min_width;
  hints.min_height = config.min_height;
  gtk_window_set_geometry_hints(w, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_decorated(w, config.decorations);
  gtk_window_set_resizable(w, config.resizable);
  gtk_window_set_deletable(w, config.closable);
  gtk_window_set_skip_taskbar_hint(w, config.skip_taskbar);
  gtk_window_set_keep_above(w, config.always_on_top);
  gtk_window_set_accept_focus(w, config.focusable);
  if (config.centered) gtk_window_set_position(w, GTK_WIN_POS_CENTER);
  gtk_widget_override_background_color(window_, GTK_STATE_FLAG_NORMAL, &background);

  GBytes* pixels = g_bytes_new(spec_.icon.rgba.data(), spec_.icon.rgba.size());
  GdkPixbuf* icon = gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, spec_.icon.width,
                                              spec_.icon.height, spec_.icon.width * 4);
  gtk_window_set_icon(w, icon);
  g_object_unref(icon);
  g_bytes_unref(pixels);

  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  // window.close() from the page, or an automation session ending, closes the window.
  g_signal_connect_swapped(view_, "close", G_CALLBACK(+[](GtkWidget* window) {
                             gtk_window_close(GTK_WINDOW(window));
                           }),
                           window_);
  // Closing the only window ends the application.
  g_signal_connect(window_, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  const std::string address = std::string(kOrigin) + "/" + config.url;
  webkit_web_view_load_uri(view_, address.c_str());
  if (config.visible) gtk_widget_show_all(window_);
  if (config.focused) gtk_window_present(w);
}

void GtkWindowImpl::serve_request(WebKitURISchemeRequest* request, gpointer self_ptr) {
  auto* self = static_cast<GtkWindowImpl*>(self_ptr);
  const char* path = webkit_uri_scheme_request_get_path(request);
  context::HttpResponse answer = self->spec_.serve(path ? path : "");

  GBytes* body = g_bytes_new(answer.body.data(), answer.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(answer.body.size()));
  webkit_uri_scheme_response_set_status(response, answer.status, nullptr);
  // Content-Type must be among the headers, or WebAssembly streaming compilation refuses it.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : answer.headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_content_type(response, answer.header("Content-Type").c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(body);
}

gboolean GtkWindowImpl::on_message(WebKitUserContentManager*, JSCValue* value,
                                   WebKitScriptMessageReply* reply, gpointer self_ptr) {
  auto* self = static_cast<GtkWindowImpl*>(self_ptr);
  // Each call and its answer go to the debug log, numbered (G_MESSAGES_DEBUG=moxary; the window
  // tests set it): a page left waiting then shows whether the host ever answered.
  static std::atomic<unsigned> calls{0};
  const unsigned number = ++calls;
  auto pending = std::make_shared<PendingReply>(reply);
  auto respond = [pending, number](shell::Answer answer) {
    std::string text = encode_answer(answer);
    run_on_main([pending, number, text = std::move(text)] {
      g_log("moxary", G_LOG_LEVEL_DEBUG, "page call %u answered (%zu bytes)", number, text.size());
      pending->send(text);
    });
  };

  shell::PageCall call;
  call.origin.window_label = self->spec_.config.label;
  call.respond = respond;
  nlohmann::json message;
  if (jsc_value_is_string(value)) {
    gchar* text = jsc_value_to_string(value);
    message = nlohmann::json::parse(text, nullptr, false);
    // The text may hold the vault password: wipe this copy before it is freed.
    sodium_memzero(text, std::strlen(text));
    g_free(text);
  }
  if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()) {
    respond(shell::Answer::failure("malformed command message"));
    return TRUE;
  }
  // Local means: sent by the injected bridge (only it knows the token; it lives in the top frame
  // alone) while the top frame shows one of the application's own pages. Another frame's own
  // message channel, or a remote page, is refused by the allow-list and the native commands.
  const auto token = message.find("token");
  const std::string& expected = self->spec_.bridge_token;
  const bool from_bridge = token != message.end() && token->is_string() && !expected.empty() &&
                           token->get_ref<const std::string&>().size() == expected.size() &&
                           sodium_memcmp(token->get_ref<const std::string&>().data(), expected.data(),
                                         expected.size()) == 0;
  call.origin.local_page = from_bridge && is_own_page(webkit_web_view_get_uri(self->view_));
  call.command = message["cmd"].get<std::string>();
  g_log("moxary", G_LOG_LEVEL_DEBUG, "page call %u: %s", number, call.command.c_str());
  // Moved, not copied: the arguments may hold the password, and the service wipes its copy.
  call.args = message.contains("args") ? std::move(message["args"]) : nlohmann::json::object();
  self->spec_.on_page_call(std::move(call));
  return TRUE;
}

gboolean GtkWindowImpl::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                         WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // The window only ever shows the application's own pages; links to the web open in the
  // user's browser instead, and nothing else is followed.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_own_page(uri)) return FALSE;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri &&
      std::string_view(uri) == "about:blank") {
    return FALSE;
  }
  webkit_policy_decision_ignore(decision);
  if (uri && webkit_navigation_action_is_user_gesture(action) &&
      (std::string_view(uri).starts_with("https://") || std::string_view(uri).starts_with("http://"))) {
    g_app_info_launch_default_for_uri(uri, nullptr, nullptr);
  }
  return TRUE;
}

gboolean GtkWindowImpl::on_button_press(GtkWidget*, GdkEventButton* event, gpointer self_ptr) {
  auto* self = static_cast<GtkWindowImpl*>(self_ptr);
  if (event->type == GDK_BUTTON_PRESS && event->button == GDK_BUTTON_PRIMARY) {
    self->last_press_ = {event->button, static_cast<gint>(event->x_root),
                         static_cast<gint>(event->y_root), event->time};
  }
  self->tooltip_held_ = true;
  self->held_x_root_ = event->x_root;
  self->held_y_root_ = event->y_root;
  return FALSE;  // the page still gets the press
}

gboolean GtkWindowImpl::on_motion(GtkWidget*, GdkEventMotion* event, gpointer self_ptr) {
  auto* self = static_cast<GtkWindowImpl*>(self_ptr);
  // A few pixels of hand tremor after a click do not count as moving on.
  constexpr double kSlop = 4;
  if (self->tooltip_held_ && (std::abs(event->x_root - self->held_x_root_) > kSlop ||
                              std::abs(event->y_root - self->held_y_root_) > kSlop)) {
    self->tooltip_held_ = false;
  }
  return FALSE;
}

gboolean GtkWindowImpl::on_query_tooltip(GtkWidget* widget, gint, gint, gboolean, GtkTooltip*, gpointer self_ptr) {
  if (!static_cast<GtkWindowImpl*>(self_ptr)->tooltip_held_) return FALSE;  // WebKit answers
  // Ends the query before WebKit's own handler, so no tooltip shows.
  g_signal_stop_emission_by_name(widget, "query-tooltip");
  return FALSE;
}

void GtkWindowImpl::start_dragging() {
  if (last_press_.button == 0) return;
  gtk_window_begin_move_drag(GTK_WINDOW(window_), static_cast<gint>(last_press_.button), last_press_.x_root,
                             last_press_.y_root, last_press_.time);
}

void GtkWindowImpl::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                          gpointer self_ptr) {
  auto* self = static_cast<GtkWindowImpl*>(self_ptr);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "Moxary");
  webkit_application_info_set_version(info, 0, 1, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  // The driver gets the one window's web view; the host never opens another.
  g_signal_connect(session, "create-web-view",
                   G_CALLBACK(+[](WebKitAutomationSession*, gpointer data) -> WebKitWebView* {
                     return static_cast<GtkWindowImpl*>(data)->view_;
                   }),
                   self);
}

class GtkPlatform final : public Platform {
 public:
  std::optional<std::string> initialize(int& argc, char**& argv) override {
    g_set_prgname("app.moxary.client");
    if (!gtk_init_check(&argc, &argv)) {
      const char* display = gdk_get_display_arg_name();
      return std::string("cannot open display: ") + (display ? display : "");
    }
    return std::nullopt;
  }

  Window* create_window(const WindowSpec& spec, std::string& error) override {
    auto window = std::make_unique<GtkWindowImpl>(spec, error);
    if (!window->ok()) return nullptr;
    windows_.push_back(std::move(window));
    return windows_.back().get();
  }

  void run(std::function<void()> on_ready) override {
    queue_on_main(G_PRIORITY_HIGH, std::move(on_ready));
    // SIGTERM and SIGINT end the loop as closing the window does, so the queued vault saves
    // are written before the program goes.
    g_unix_signal_add(SIGTERM, on_end_signal, this);
    g_unix_signal_add(SIGINT, on_end_signal, this);
    gtk_main();
  }

  void post_to_main(std::function<void()> task) override { run_on_main(std::move(task)); }

  std::optional<std::filesystem::path> local_data_root(std::string& error) const override {
    const char* dir = g_get_user_data_dir();
    if (!dir || !*dir) {
      error = "the user data folder is not known";
      return std::nullopt;
    }
    return std::filesystem::path(dir);
  }

  void show_save_dialog(Window& parent, const SaveDialogOptions& options,
                        std::function<void(std::optional<std::filesystem::path>)> done) override;

 private:
  static gboolean on_end_signal(gpointer self_ptr) {
    auto* self = static_cast<GtkPlatform*>(self_ptr);
    // A second signal while the saves are written ends the program at once: a save still
    // running then leaves its temporary file and the previous vault file as it was.
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGINT, SIG_DFL);
    for (auto& window : self->windows_) gtk_widget_hide(GTK_WIDGET(window->gtk_window()));
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }

  std::vector<std::unique_ptr<GtkWindowImpl>> windows_;
};

void GtkPlatform::show_save_dialog(Window& parent, const SaveDialogOptions& options,
                                   std::function<void(std::optional<std::filesystem::path>)> done) {
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      options.title.empty() ? "Save" : options.title.c_str(),
      static_cast<GtkWindowImpl&>(parent).gtk_window(), GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
  GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
  gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
  if (!options.default_path.empty()) {
    const std::filesystem::path initial(options.default_path);
    if (initial.has_parent_path() && std::filesystem::is_directory(initial.parent_path())) {
      gtk_file_chooser_set_current_folder(fc, initial.parent_path().c_str());
    }
    if (initial.has_filename()) gtk_file_chooser_set_current_name(fc, initial.filename().c_str());
  }
  for (const auto& f : options.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& ext : f.extensions) gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
    gtk_file_chooser_add_filter(fc, filter);
  }
  // Modal to the window but not blocking: the event loop keeps serving while the dialog is open.
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  auto* callback = new std::function<void(std::optional<std::filesystem::path>)>(std::move(done));
  g_signal_connect(chooser, "response",
                   G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
                     auto* cb = static_cast<std::function<void(std::optional<std::filesystem::path>)>*>(data);
                     std::optional<std::filesystem::path> chosen;
                     g_log("moxary", G_LOG_LEVEL_DEBUG, "save dialog %p \"%s\" answered %d", static_cast<void*>(dialog),
                           gtk_native_dialog_get_title(dialog), response);
                     if (response == GTK_RESPONSE_ACCEPT) {
                       gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
                       if (name) chosen = std::filesystem::path(name);
                       g_free(name);
                     }
                     (*cb)(chosen);
                     delete cb;
                     // Not released here: Escape and its repeat each queue a close of the
                     // dialog's window, and the first one's answer arrives while the second is
                     // still queued. Freed now, that second close would run on a freed window
                     // (GTK 3.24 then writes into it and can close whatever window takes its
                     // place, such as the next save dialog). Released after what GTK queued.
                     g_idle_add_full(
                         G_PRIORITY_LOW,
                         [](gpointer native) -> gboolean {
                           g_object_unref(native);
                           return G_SOURCE_REMOVE;
                         },
                         dialog, nullptr);
                   }),
                   callback);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  g_log("moxary", G_LOG_LEVEL_DEBUG, "save dialog %p \"%s\" shown", static_cast<void*>(chooser),
        gtk_native_dialog_get_title(GTK_NATIVE_DIALOG(chooser)));
}

}  // namespace

std::unique_ptr<Platform> make_gtk_platform() { return std::make_unique<GtkPlatform>(); }

}  // namespace moxary::platform
