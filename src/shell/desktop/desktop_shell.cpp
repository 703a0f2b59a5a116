/*
 * Runs the GTK window and its WebKit view, and connects the page in it to the rest of the program.
 * DesktopShellApp builds a DesktopShell, opens the window, runs setup and then the main loop until
 * quit ends it. Page files are served from the embedded assets under the application's scheme;
 * script messages go through the bridge and come back as promise results, while events go out as
 * evaluated scripts. GTK and WebKit objects are touched on the main thread, so work that may start
 * on another thread passes through run_on_main.
 */
#include "shell/desktop/desktop_shell.h"

#include <gtk/gtk.h>
#include <jsc/jsc.h>
#include <webkit2/webkit2.h>

#include <atomic>

#include "corvyn/log.h"
#include "shell/assets.h"
#include "shell/bridge.h"
#include "shell/content_policy.h"
#include "shell/desktop/native_services.h"
#include "shell/desktop/page_scripts.h"
#include "uninstall/detached_script.h"
#include "uninstall/platform_items.h"

namespace corvyn_key_manager_lib::shell::desktop {
namespace {

constexpr const char* kTarget = "corvyn_shell";
constexpr const char* kWindowLabel = "main";

// Runs `task` on the main loop, whatever thread asks.
void run_on_main(std::function<void()> task) {
  // The task moves to the heap and the last argument frees it after its single run. On the thread
  // that is running the main loop GLib calls it at once, before this function returns; from
  // another thread it is queued for that loop.
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(task)), [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// The page's background (slate-900, the html background in web/src/style.css).
constexpr const char* kPageBackground = "#0f172b";

// "tel:123" gives "tel"; a text without a colon gives an empty scheme, which matches none of the
// external ones.
std::string uri_scheme(const std::string& uri) {
  auto colon = uri.find(':');
  return colon == std::string::npos ? std::string() : uri.substr(0, colon);
}

}  // namespace

bool is_app_address(const std::string& uri) {
  // The slash closes the host name: with a bare prefix test a host such as "localhostx" would pass
  // as the application's own. The second comparison accepts the origin without a slash.
  const std::string origin = std::string(kAppOrigin) + "/";
  return uri.compare(0, origin.size(), origin) == 0 || uri == kAppOrigin;
}

// Holds the state that the static GTK and WebKit handlers share; they get the object as their raw
// data pointer, so it must outlive the window. window_ and view_ are set by create_window and
// cleared by on_destroy.
class DesktopShell : public PlatformShell {
 public:
  DesktopShell(AppDirs dirs, const AppContext& context,
               std::function<corvyn::Result<void>(const std::string&)> opener)
      : dirs_(std::move(dirs)), context_(context), opener_(std::move(opener)) {}
  ~DesktopShell() override = default;

  // --- Shell ---
  corvyn::Result<void> emit(const std::string& event, const Json& payload) override {
    // The script text is built on the calling thread and the view is used on the main one. view_
    // is tested inside the task because the window may have closed while the task was waiting.
    std::string script = dispatch_event_script(event, page_json_text(payload));
    run_on_main([this, script = std::move(script)] {
      if (view_ == nullptr) return;
      webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    });
    // Success means that the event was handed over; an error inside the page's script is not
    // reported here.
    return {};
  }
  void request_exit(int code) override {
    run_on_main([this, code] { quit(code); });
  }
  std::filesystem::path app_data_dir() const override { return dirs_.data; }
  std::filesystem::path app_log_dir() const override { return dirs_.log; }
  std::vector<std::filesystem::path> uninstall_data_dirs() const override {
    return uninstall::platform_data_dir_candidates(dirs_.data);
  }
  corvyn::Result<std::optional<std::filesystem::path>> uninstall_item() const override {
    return uninstall::platform_app_item(context_.product_name);
  }
  corvyn::Result<void> move_to_trash(const std::filesystem::path& item) override {
    return desktop::move_to_trash(item);
  }
  corvyn::Result<void> start_script(const std::string& script) override {
    return uninstall::start_detached_script(script);
  }

  // --- the shell's plug-ins ---
  void save_dialog(const SaveDialogOptions& options, std::function<void(std::optional<std::string>)> done) override {
    run_save_dialog(window_, options, std::move(done));
  }
  void message_dialog(const std::string& title, const std::string& message, std::function<void()> done) override {
    run_message_dialog(window_, title, message, std::move(done));
  }
  corvyn::Result<void> open_url(const std::string& url) override {
    return opener_ ? opener_(url) : open_with_default_app(url);
  }
  corvyn::Result<void> reveal_item(const std::filesystem::path& path) override {
    return reveal_in_file_manager(path);
  }

  // --- the window ---
  void create_window(const AppHandle& app, std::function<void(WebKitWebView*)> page_loaded) {
    app_ = app;
    page_loaded_ = std::move(page_loaded);
    const auto webview_dir = dirs_.data / "webview";
    // Each object is released here as soon as its user holds a reference of its own: the context
    // keeps the data manager, and the view keeps the context and the content manager.
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", (webview_dir / "data").c_str(), "base-cache-directory",
        (webview_dir / "cache").c_str(), nullptr);
    WebKitWebContext* web_context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    // The scheme is registered before the view exists, so the first load already finds
    // serve_asset. Marking it secure keeps WebKit from treating its files as insecure content, and
    // marking it CORS-enabled lets the page make CORS requests to it.
    webkit_web_context_register_uri_scheme(web_context, kScheme, serve_asset, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // Runs in the top frame before the page's own scripts, so what it defines is there when they
    // start.
    WebKitUserScript* start = webkit_user_script_new(
        document_start_script(context_.product_name, context_.version).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, start);
    webkit_user_script_unref(start);
    // The part after "::" must equal the handler name registered below. Connecting first means
    // that no message can arrive while nobody listens.
    g_signal_connect(content, "script-message-with-reply-received::corvyn", G_CALLBACK(on_script_message), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "corvyn", nullptr);

    // Both properties can be set only while the view is constructed, hence g_object_new with a
    // property list.
    view_ = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager", content, nullptr));
    g_object_unref(web_context);
    g_object_unref(content);
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    // Composited rendering runs through GL; on a machine without a GPU that is Mesa's software renderer, which
    // kept the web process busy at rest (several cores under Xvfb) and took ~150 MB more. The page is a plain
    // document: painting it without compositing costs nothing while nothing changes.
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    // The page's own background from the first frame, instead of white until the page has loaded.
    GdkRGBA page_background{};
    gdk_rgba_parse(&page_background, kPageBackground);
    webkit_web_view_set_background_color(view_, &page_background);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);

    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window_, context_.window.title.c_str());
    gtk_window_set_default_size(window_, context_.window.width, context_.window.height);
    GdkGeometry hints{};
    hints.min_width = context_.window.min_width;
    hints.min_height = context_.window.min_height;
    // The mask names the minimum size alone, so GTK ignores the other, zeroed fields of hints.
    gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
    set_icon();
    paint_window_background();
    // The window takes ownership of the view, so destroying the window destroys both; on_destroy
    // clears both pointers for that reason.
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete_event), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
    gtk_widget_show_all(GTK_WIDGET(window_));
    // Loading comes last, with the handlers connected: the first navigation is judged by
    // on_decide_policy too, and its end can reach the page_loaded_ hook.
    webkit_web_view_load_uri(view_, (std::string(kAppOrigin) + "/" + context_.window.url).c_str());
  }

  int run_loop(const std::function<void(const AppHandle&, RunEvent)>& on_event) {
    // Stored before the loop starts, so quit and on_delete_event can report to it. gtk_main blocks
    // until quit calls gtk_main_quit, and the result is the code quit recorded.
    on_event_ = on_event;
    gtk_main();
    return exit_code_;
  }

  WebKitWebView* view() const { return view_; }
  GtkWindow* window() const { return window_; }

 private:
  void quit(int code) {
    // Both request_exit and on_destroy lead here, and the first code wins: after request_exit(3),
    // the quit(0) of a closing window changes nothing. The flag is set before the callback, so a
    // handler that asks for exit again returns at once.
    if (quitting_) return;
    quitting_ = true;
    exit_code_ = code;
    if (on_event_) on_event_(app_, RunEvent::ExitRequested);
    gtk_main_quit();
  }

  // The window itself shows the page's background too, for the moments before the web view draws.
  void paint_window_background() {
    GtkCssProvider* css = gtk_css_provider_new();
    const std::string rule = std::string("window { background-color: ") + kPageBackground + "; }";
    gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
    // Application priority outranks the theme's own window colour. The style context keeps its own
    // reference to the provider, so the local one can go.
    gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window_)), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
  }

  void set_icon() {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (loader == nullptr) return;
    // The image is complete only after a successful close. The pixbuf belongs to the loader, so
    // the window takes it before the loader is released; an unreadable PNG just leaves the window
    // without this icon.
    if (gdk_pixbuf_loader_write(loader, context_.icon.png.data(), context_.icon.png.size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
      if (GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader)) gtk_window_set_icon(window_, icon);
    }
    g_object_unref(loader);
  }

  // corvyn://localhost/PATH: the embedded page, with the content-security policy.
  static void serve_asset(WebKitURISchemeRequest* request, gpointer) {
    const std::string uri = webkit_uri_scheme_request_get_uri(request);
    std::optional<ServedAsset> asset;
    // An address with this scheme but another host is not looked up and gets the same not-found
    // error as an unknown path.
    if (is_app_address(uri)) asset = find_asset(webkit_uri_scheme_request_get_path(request));
    if (!asset) {
      GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s not found", uri.c_str());
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    const gsize size = asset->body.size();
    // g_bytes_new copies the body, so the stream can be read after asset has gone out of scope.
    // The stream keeps the bytes and the response keeps the stream, which is why each local
    // reference is dropped right after it is handed on.
    GBytes* bytes = g_bytes_new(asset->body.data(), size);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    g_object_unref(stream);
    webkit_uri_scheme_response_set_content_type(response, asset->mime_type.c_str());
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy", kContentSecurityPolicy);
    // With nosniff WebKit goes by the declared type and refuses scripts and styles with a wrong
    // one, so the asset table's MIME types have to be right.
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", kAppOrigin);
    soup_message_headers_append(headers, "Content-Type", asset->mime_type.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
  }

  // window.webkit.messageHandlers.corvyn.postMessage({cmd, args}) -> Promise of the reply envelope.
  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                    gpointer data) {
    auto* self = static_cast<DesktopShell*>(data);
    // A value with no JSON form, such as undefined, gives a null pointer. The text "null" then
    // takes its place and is refused as not being an object, so the page still gets an answer.
    char* text = jsc_value_to_json(message, 0);
    auto call = read_page_call(text != nullptr ? std::string_view(text) : std::string_view("null"));
    g_free(text);
    // The answer may come long after this handler has returned, so the reply and the script
    // context are held by extra references. answer releases them and must therefore run once: a
    // second run would release them twice, and no run would leave the page's promise pending.
    webkit_script_message_reply_ref(reply);
    JSCContext* js = jsc_value_get_context(message);
    g_object_ref(js);
    // The envelope becomes text on the answering thread; the JavaScript value is created on the
    // main loop.
    auto answer = [reply, js](Json envelope) {
      run_on_main([reply, js, json = page_json_text(envelope)] {
        JSCValue* value = jsc_value_new_from_json(js, json.c_str());
        webkit_script_message_reply_return_value(reply, value);
        g_object_unref(value);
        webkit_script_message_reply_unref(reply);
        g_object_unref(js);
      });
    };
    if (!call) {
      answer(reply_error(call.error()));
      return TRUE;
    }
    handle_page_call(self->context_, *self, self->app_, kWindowLabel, std::move(*call), std::move(answer));
    return TRUE;
  }

  // Nothing but the application's own pages is shown in the window. A link the user follows to a web,
  // mail or telephone address goes to the system's default application instead.
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data) {
    // Returning FALSE leaves other decisions, such as those about a response, to WebKit's default
    // handling.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      return FALSE;
    }
    auto* self = static_cast<DesktopShell*>(data);
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // A new-window request fails this test even for the application's own address; it is then
    // ignored and logged below, since the scheme is not an external one.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_app_address(uri)) {
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    webkit_policy_decision_ignore(decision);
    const std::string scheme = uri_scheme(uri);
    const bool external = scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "tel";
    // Without a user gesture a script that changes the location cannot start another program. A
    // followed link also needs the same grant as the page's open_url command, so both ways out
    // obey one list.
    if (external && webkit_navigation_action_is_user_gesture(action)) {
      Json args = {{"url", uri}};
      if (auto allowed = check_grant(self->context_.grants, "plugin:opener|open_url", kWindowLabel, args); !allowed) {
        corvyn::log::warn(kTarget, "Refused to open {}: {}", uri, allowed.error());
      } else if (auto opened = self->open_url(uri); !opened) {
        corvyn::log::warn(kTarget, "{}", opened.error());
      }
    } else {
      corvyn::log::warn(kTarget, "Refused navigation to {}", uri);
    }
    return TRUE;
  }

  // A null result means that no new view is made, so a script's window.open gets no window.
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<DesktopShell*>(data);
    if (event == WEBKIT_LOAD_FINISHED && self->page_loaded_) {
      // The hook is moved out and cleared before it runs, so a load that it starts itself, or a
      // later reload, does not call it again.
      auto hook = std::move(self->page_loaded_);
      self->page_loaded_ = nullptr;
      hook(self->view_);
    }
  }

  static gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<DesktopShell*>(data);
    // The close is reported while the window still exists; FALSE then lets GTK destroy it, which
    // leads to on_destroy and quit(0).
    if (self->on_event_) self->on_event_(self->app_, RunEvent::WindowEvent);
    return FALSE;  // closing is never vetoed
  }

  static void on_destroy(GtkWidget*, gpointer data) {
    auto* self = static_cast<DesktopShell*>(data);
    // The pointers are cleared before quit, so its exit callback and events still waiting in the
    // main loop find no view to use.
    self->window_ = nullptr;
    self->view_ = nullptr;
    self->quit(0);
  }

  AppDirs dirs_;
  // Held by reference: the context passed to build must live as long as the shell.
  const AppContext& context_;
  std::function<corvyn::Result<void>(const std::string&)> opener_;
  AppHandle app_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::function<void(WebKitWebView*)> page_loaded_;
  std::function<void(const AppHandle&, RunEvent)> on_event_;
  bool quitting_ = false;
  int exit_code_ = 0;
};

DesktopShellApp::DesktopShellApp(AppDirs dirs) : dirs_(std::move(dirs)) {}
DesktopShellApp::~DesktopShellApp() = default;

std::shared_ptr<PlatformShell> DesktopShellApp::shell() const { return shell_; }

corvyn::Result<std::shared_ptr<PlatformShell>> DesktopShellApp::build(const AppContext& context) {
  // gtk_init_check returns false without a display, where gtk_init would end the process.
  if (!gtk_init_check(nullptr, nullptr)) return corvyn::make_error("cannot open the display");
  // The opener is copied here, so set_url_opener has to be called before build; the page-loaded
  // hook is read later, in run.
  shell_ = std::make_shared<DesktopShell>(dirs_, context, opener_);
  return std::shared_ptr<PlatformShell>(shell_);
}

int DesktopShellApp::run(const std::function<void(const AppHandle&)>& setup,
                         const std::function<void(const AppHandle&, RunEvent)>& on_event) {
  // Needs a successful build, because shell_ is null before it. Calls from the page arrive through
  // the main loop, so setup and Ready are finished before the first is handled, unless setup runs
  // the loop itself. Exit is reported after the loop has ended.
  const AppHandle handle{shell_};
  shell_->create_window(handle, page_loaded_);
  setup(handle);
  on_event(handle, RunEvent::Ready);
  const int code = shell_->run_loop(on_event);
  on_event(handle, RunEvent::Exit);
  return code;
}

}  // namespace corvyn_key_manager_lib::shell::desktop
