// The desktop window under a virtual X display: the embedded page loads under the application's own scheme,
// calls from the page reach the dispatcher and come back, events reach the page, the page cannot be
// navigated away, and the run ends through exit_app with the exit line.
#include <gtest/gtest.h>
#include <jsc/jsc.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "corvyn/json.h"
#include "lib.h"
#include "shell/app_dirs.h"
#include "shell/desktop/desktop_shell.h"

namespace {

// Page values compare without regard to member order.
using Json = nlohmann::json;
namespace app = corvyn_key_manager_lib;

// Runs an async JavaScript function body in the page and waits for its (awaited) result, as JSON.
Json run_js(WebKitWebView* view, const std::string& body) {
  struct Outcome {
    bool done = false;
    Json value;
    std::string error;
  } outcome;
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* out = static_cast<Outcome*>(data);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value == nullptr) {
          out->error = error->message;
          g_error_free(error);
        } else {
          char* json = jsc_value_to_json(value, 0);
          out->value = json != nullptr ? Json::parse(json, nullptr, false) : Json();
          g_free(json);
          g_object_unref(value);
        }
        out->done = true;
      },
      &outcome);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!outcome.done && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
  EXPECT_TRUE(outcome.done) << "no answer to: " << body;
  EXPECT_EQ(outcome.error, "") << body;
  return outcome.value;
}

// Lets the main loop run for a while (navigations, event delivery).
void pump(std::chrono::milliseconds span) {
  const auto until = std::chrono::steady_clock::now() + span;
  while (std::chrono::steady_clock::now() < until) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

Json call(WebKitWebView* view, const std::string& cmd, const Json& args) {
  const Json message = {{"cmd", cmd}, {"args", args}};
  return run_js(view, "return await window.webkit.messageHandlers.corvyn.postMessage(" + message.dump() + ");");
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(DesktopShell, RunsThePageAndItsBridgeUntilExitApp) {
  const auto root = std::filesystem::path(testing::TempDir()) / ("desktop-" + std::to_string(getpid()));
  std::filesystem::remove_all(root);
  const auto dirs = app::shell::app_dirs_under(root);
  app::shell::desktop::DesktopShellApp shell_app(dirs);

  std::vector<std::string> opened;
  shell_app.set_url_opener([&](const std::string& url) -> corvyn::Result<void> {
    opened.push_back(url);
    return {};
  });
  bool page_checked = false;
  shell_app.on_page_loaded([&](WebKitWebView* view) {
    page_checked = true;
    EXPECT_EQ(std::string(webkit_web_view_get_uri(view)), "corvyn://localhost/index.html");
    // The one window: titled with the product name, 1200 x 680.
    GtkWindow* window = GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(view)));
    EXPECT_STREQ(gtk_window_get_title(window), "Corvyn Keystead Manager");
    int width = 0, height = 0;
    gtk_window_get_default_size(window, &width, &height);
    EXPECT_EQ(std::make_pair(width, height), std::make_pair(1200, 680));
    ASSERT_NE(gtk_window_get_icon(window), nullptr);
    EXPECT_EQ(gdk_pixbuf_get_width(gtk_window_get_icon(window)), 32);
    // The built page mounted into #app, with its script bundle and style sheet served from the table.
    run_js(view, "for (let i = 0; i < 100 && !document.querySelector('#app')?.children.length; i++)"
                 "  await new Promise(r => setTimeout(r, 50)); return null;");
    EXPECT_EQ(run_js(view, "return document.querySelector('#app').children.length > 0;"), Json(true));
    EXPECT_EQ(run_js(view, "return document.styleSheets.length > 0;"), Json(true));
    EXPECT_EQ(run_js(view, "return window.__CORVYN_APP__;"),
              Json::parse(R"({"name":"Corvyn Keystead Manager","version":"1.0.0","transport":"webkit"})"));

    // Calls from the page: the program's commands go to the dispatcher, the shell's own are granted or not.
    const Json status = call(view, "get_device_status", Json::object());
    EXPECT_EQ(status.value("ok", false), true) << status.dump();
    EXPECT_TRUE(status.value("value", Json()).contains("connected")) << status.dump();
    EXPECT_EQ(call(view, "no_such_command", Json::object()),
              Json::parse(R"({"ok":false,"error":"Command no_such_command not found"})"));
    EXPECT_EQ(call(view, "plugin:app|version", Json::object()), Json::parse(R"({"ok":true,"value":"1.0.0"})"));
    EXPECT_EQ(call(view, "plugin:log|log", {{"level", 1}, {"message", "x"}}).value("ok", true), false);
    EXPECT_EQ(call(view, "plugin:dialog|confirm", {{"message", "x"}}).value("ok", true), false);
    EXPECT_EQ(call(view, "plugin:opener|open_url", {{"url", "file:///etc/passwd"}}).value("ok", true), false);

    // Events reach the page's dispatcher.
    run_js(view,
           "const next = window.__corvynDispatchEvent; window.__seenEvents = [];"
           "window.__corvynDispatchEvent = (n, p) => { window.__seenEvents.push([n, p]); next(n, p); }; return null;");
    ASSERT_TRUE(shell_app.shell()->emit("device-status-changed", {{"connected", false}, {"deviceCount", 0}}).ok());
    pump(std::chrono::milliseconds(300));
    EXPECT_EQ(run_js(view, "return window.__seenEvents;"),
              Json::parse(R"([["device-status-changed",{"connected":false,"deviceCount":0}]])"));

    // The content-security policy is in force: no code from text.
    EXPECT_EQ(run_js(view, "try { (0, eval)('1'); return 'evaluated'; } catch (e) { return e.name; }"),
              Json("EvalError"));

    // A navigation to another site leaves the application's page in place.
    // (From a late timer, as the page's own code would: scripts run through the API, and timers they set
    // within a second, count as user gestures.)
    run_js(view, "setTimeout(() => { window.location.href = 'https://example.com/'; }, 1500); return null;");
    pump(std::chrono::milliseconds(3000));
    EXPECT_EQ(std::string(webkit_web_view_get_uri(view)), "corvyn://localhost/index.html");
    EXPECT_EQ(opened, std::vector<std::string>{});  // nor is it opened elsewhere without the user asking
    EXPECT_EQ(run_js(view, "return typeof window.webkit.messageHandlers.corvyn;"), Json("object"));

    // A link the user clicks to another site goes to the system's opener; the page stays.
    run_js(view,
           "const a = document.createElement('a'); a.href = 'https://example.com/help'; a.target = '_blank';"
           "a.textContent = 'help'; a.style = 'position:fixed;left:0;top:0;width:300px;height:300px;z-index:99999;"
           "display:block;background:red'; document.body.appendChild(a); return null;");
    pump(std::chrono::milliseconds(200));
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(view));
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(surface)));
    for (auto kind : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
      GdkEvent* event = gdk_event_new(kind);
      event->button.window = GDK_WINDOW(g_object_ref(surface));
      event->button.x = 50;
      event->button.y = 50;
      event->button.button = 1;
      event->button.time = GDK_CURRENT_TIME;
      gdk_event_set_device(event, pointer);
      gtk_main_do_event(event);
      gdk_event_free(event);
      pump(std::chrono::milliseconds(50));
    }
    for (int i = 0; i < 40 && opened.empty(); ++i) pump(std::chrono::milliseconds(50));
    EXPECT_EQ(opened, (std::vector<std::string>{"https://example.com/help"}));
    EXPECT_EQ(std::string(webkit_web_view_get_uri(view)), "corvyn://localhost/index.html");

    // The page ends the run.
    const Json exit = call(view, "exit_app", Json::object());
    EXPECT_EQ(exit, Json::parse(R"({"ok":true,"value":null})"));
    if (exit != Json::parse(R"({"ok":true,"value":null})")) shell_app.shell()->request_exit(1);
  });

  const int code = app::run_application(shell_app);
  EXPECT_TRUE(page_checked);
  EXPECT_EQ(code, 0);
  const std::string log = read_file(dirs.log / "app.log");
  const auto started = log.find(
      "[INFO][corvyn_key_manager_lib] Corvyn Keystead Manager 1.0.0 started (os: linux, device mode: Local)\n");
  const auto exiting = log.find("[INFO][corvyn_key_manager_lib] Corvyn Keystead Manager exiting\n");
  EXPECT_NE(started, std::string::npos) << log;
  EXPECT_NE(exiting, std::string::npos) << log;
  EXPECT_LT(started, exiting) << log;
  std::filesystem::remove_all(root);
}

TEST(DesktopShell, ClosingTheWindowEndsTheRunWithTheExitLine) {
  const auto root = std::filesystem::path(testing::TempDir()) / ("desktop-close-" + std::to_string(getpid()));
  std::filesystem::remove_all(root);
  const auto dirs = app::shell::app_dirs_under(root);
  app::shell::desktop::DesktopShellApp shell_app(dirs);
  shell_app.on_page_loaded([](WebKitWebView* view) {
    gtk_window_close(GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(view))));
  });
  EXPECT_EQ(app::run_application(shell_app), 0);
  const std::string log = read_file(dirs.log / "app.log");
  EXPECT_NE(log.find("Corvyn Keystead Manager 1.0.0 started"), std::string::npos) << log;
  EXPECT_TRUE(log.ends_with("[INFO][corvyn_key_manager_lib] Corvyn Keystead Manager exiting\n")) << log;
  std::filesystem::remove_all(root);
}

}  // namespace

// Each case runs the application, whose device monitor keeps running until the process ends: the process
// ends without tearing anything down under it, as the application does.
int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  std::fflush(nullptr);
  std::_Exit(result);
}
