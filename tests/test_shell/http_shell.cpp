/*
 * Runs the application behind a loopback HTTP server, with the calling thread of `run` as the
 * application's main thread. Page calls arrive on server threads, are posted to the main thread's
 * queue, and their answers come back through a promise. Events take the other way: `emit` copies
 * each one into the queue of every open stream, and the stream's own server thread writes it out.
 * `build` must succeed before `run`, which uses the shell it creates. Shutdown first releases the
 * waiting handlers, then stops the server and joins its listener.
 */
#include "http_shell.h"

#include <httplib.h>
#include <openssl/rand.h>

#include <atomic>
#include <cstdio>
#include <future>
#include <thread>

#include "asset_serving.h"
#include "json_reply.h"
#include "corvyn/log.h"
#include "shell/bridge.h"
#include "shell/content_policy.h"
#include "server_load.h"
#include "uninstall_sandbox.h"

namespace corvyn_test_shell {
namespace {

constexpr const char* kTokenCookie = "corvyn_token";

// Gives 48 hex digits from 24 random bytes, high half first: the byte 0xAF adds "a" (0xAF >> 4 is
// 10) and then "f" (0xAF & 15 is 15). The process ends if no random bytes can be had, so no run
// goes on with a predictable token.
std::string random_token() {
  unsigned char bytes[24];
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    std::fprintf(stderr, "test shell: no random bytes for the token\n");
    std::exit(1);
  }
  static const char* hex = "0123456789abcdef";
  std::string token;
  for (unsigned char b : bytes) {
    token += hex[b >> 4];
    token += hex[b & 15];
  }
  return token;
}

// Goes through all the bytes even after a difference, so that the time taken does not tell how
// many leading characters were right. Only a difference in length returns early.
bool same_secret(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// Splits the header at semicolons and drops the spaces before each name. In "a=1; corvyn_token=xy"
// the first part ends at index 3, the search goes on at 4, and the second part gives "xy". The
// first match wins; a missing cookie gives an empty string.
std::string cookie_value(const std::string& header, const std::string& name) {
  size_t pos = 0;
  while (pos < header.size()) {
    size_t end = header.find(';', pos);
    if (end == std::string::npos) end = header.size();
    std::string part = header.substr(pos, end - pos);
    part.erase(0, part.find_first_not_of(' '));
    if (part.starts_with(name + "=")) return part.substr(name.size() + 1);
    pos = end + 1;
  }
  return {};
}

// The options the page passed to the save dialog, as the page wrote them, so tests can check them.
Json save_options_json(const app::shell::SaveDialogOptions& options) {
  Json filters = Json::array();
  for (const auto& filter : options.filters) filters.push_back({{"name", filter.name}, {"extensions", filter.extensions}});
  return {{"title", options.title ? Json(*options.title) : Json(nullptr)},
          {"defaultPath", options.default_path ? Json(*options.default_path) : Json(nullptr)},
          {"filters", std::move(filters)}};
}

// One open /events stream.
struct Subscriber {
  // Guards `messages` and `closed`. Code that also needs the shell's `subscribers_mutex_` takes
  // that one first.
  std::mutex mutex;
  std::condition_variable wake;
  // Whole event texts not yet written, oldest first.
  std::deque<std::string> messages;
  bool closed = false;
};

}  // namespace

// Called from the main thread and from server threads alike. The task queue, the subscriber list
// and the dialogs each have their own mutex, so a wait for a dialog does not hold up events or
// tasks.
class HttpShell : public app::shell::PlatformShell {
 public:
  // A missing sandbox is replaced by one built from `std::nullopt`, so the uninstall methods can
  // use `sandbox_` without a null check.
  HttpShell(app::shell::AppDirs dirs, const app::AppContext& context, std::shared_ptr<UninstallSandbox> sandbox)
      : dirs_(std::move(dirs)),
        context_(context),
        sandbox_(sandbox ? std::move(sandbox) : std::make_shared<UninstallSandbox>(std::nullopt)) {}

  // --- Shell ---
  corvyn::Result<void> emit(const std::string& event, const Json& payload) override {
    // The blank line at the end closes a Server-Sent Event; without it the browser would join this
    // event with the next.
    const std::string message = "event: " + event + "\ndata: " + app::shell::page_json_text(payload) + "\n\n";
    std::lock_guard lock(subscribers_mutex_);
    for (auto& subscriber : subscribers_) {
      std::lock_guard inner(subscriber->mutex);
      subscriber->messages.push_back(message);
      subscriber->wake.notify_all();
    }
    return {};
  }
  void request_exit(int code) override {
    // Sent through the queue so that `running_` and `exit_code_` are touched by the loop's thread
    // only, and so that a loop asleep on an empty queue wakes up. Tasks queued earlier still run;
    // later ones do not.
    post([this, code] {
      exit_code_ = code;
      running_ = false;
    });
  }
  std::filesystem::path app_data_dir() const override { return dirs_.data; }
  std::filesystem::path app_log_dir() const override { return dirs_.log; }
  std::vector<std::filesystem::path> uninstall_data_dirs() const override { return sandbox_->data_dirs(); }
  corvyn::Result<std::optional<std::filesystem::path>> uninstall_item() const override { return sandbox_->item(); }
  corvyn::Result<void> move_to_trash(const std::filesystem::path& item) override {
    return sandbox_->move_to_trash(item);
  }
  corvyn::Result<void> start_script(const std::string& script) override { return sandbox_->start_script(script); }

  // --- the shell's plug-ins ---
  void save_dialog(const app::shell::SaveDialogOptions& options,
                   std::function<void(std::optional<std::string>)> done) override {
    // An answer left in advance by `answer_save_dialog` is used up first, and `done` then runs
    // before this call returns. Otherwise the dialog stays pending until a test answers it.
    std::lock_guard lock(dialog_mutex_);
    if (!dialog_answers_.empty()) {
      auto answer = std::move(dialog_answers_.front());
      dialog_answers_.pop_front();
      return done(std::move(answer));
    }
    pending_dialogs_.push_back({options, std::move(done)});
    dialog_opened_.notify_all();
  }
  // Acknowledged at once, as no user is there to close it.
  void message_dialog(const std::string&, const std::string&, std::function<void()> done) override { done(); }
  corvyn::Result<void> open_url(const std::string& url) override {
    corvyn::log::warn("corvyn_shell", "Test shell does not open {}", url);
    return {};
  }
  corvyn::Result<void> reveal_item(const std::filesystem::path&) override { return {}; }

  // Answers the save dialog that is open or opens within a few seconds and gives the options it was opened
  // with; otherwise keeps the answer for the next one to open and gives nothing.
  std::optional<app::shell::SaveDialogOptions> answer_save_dialog(std::optional<std::string> path) {
    OpenDialog dialog;
    {
      std::unique_lock lock(dialog_mutex_);
      // This blocks the calling server thread, not the main thread, which must stay free to run
      // the page call that opens the dialog.
      dialog_opened_.wait_for(lock, std::chrono::seconds(5), [this] { return !pending_dialogs_.empty(); });
      if (pending_dialogs_.empty()) {
        dialog_answers_.push_back(std::move(path));
        return std::nullopt;
      }
      dialog = std::move(pending_dialogs_.front());
      pending_dialogs_.pop_front();
    }
    // The callback runs on the main thread, and outside `dialog_mutex_`, so it may open another
    // dialog.
    post([done = std::move(dialog.done), path = std::move(path)] { done(path); });
    return std::move(dialog.options);
  }

  // --- the main thread's loop ---
  void post(std::function<void()> task) {
    std::lock_guard lock(queue_mutex_);
    queue_.push_back(std::move(task));
    queue_wake_.notify_one();
  }
  // `running_` is looked at between tasks, so the task that clears it is the last one run. Tasks
  // run without the queue's lock and can therefore post more.
  int loop() {
    while (running_) {
      std::function<void()> task;
      {
        std::unique_lock lock(queue_mutex_);
        queue_wake_.wait(lock, [this] { return !queue_.empty(); });
        task = std::move(queue_.front());
        queue_.pop_front();
      }
      task();
    }
    return exit_code_;
  }

  std::shared_ptr<Subscriber> subscribe() {
    auto subscriber = std::make_shared<Subscriber>();
    std::lock_guard lock(subscribers_mutex_);
    subscribers_.push_back(subscriber);
    return subscriber;
  }
  void unsubscribe(const std::shared_ptr<Subscriber>& subscriber) {
    std::lock_guard lock(subscribers_mutex_);
    subscribers_.remove(subscriber);
  }
  // Only marks the streams and wakes them; each leaves the list when its connection's release
  // callback calls `unsubscribe`.
  void close_subscribers() {
    std::lock_guard lock(subscribers_mutex_);
    for (auto& subscriber : subscribers_) {
      std::lock_guard inner(subscriber->mutex);
      subscriber->closed = true;
      subscriber->wake.notify_all();
    }
  }

  const app::AppContext& context() const { return context_; }

 private:
  app::shell::AppDirs dirs_;
  // Held by reference: the context passed to `build` must outlive the shell.
  const app::AppContext& context_;
  std::shared_ptr<UninstallSandbox> sandbox_;

  std::mutex queue_mutex_;
  std::condition_variable queue_wake_;
  std::deque<std::function<void()>> queue_;
  bool running_ = true;  // main thread only
  int exit_code_ = 0;

  // Always taken before a subscriber's own mutex; the reverse order could deadlock with `emit`.
  std::mutex subscribers_mutex_;
  std::list<std::shared_ptr<Subscriber>> subscribers_;

  std::mutex dialog_mutex_;
  std::condition_variable dialog_opened_;
  struct OpenDialog {
    app::shell::SaveDialogOptions options;
    std::function<void(std::optional<std::string>)> done;
  };
  // At most one of these two queues holds anything: a dialog is queued only when no answer is
  // stored, and an answer is stored only when no dialog is pending.
  std::deque<OpenDialog> pending_dialogs_;
  std::deque<std::optional<std::string>> dialog_answers_;
};

HttpShellApp::HttpShellApp(app::shell::AppDirs dirs, std::map<std::string, TestControl> controls)
    : dirs_(std::move(dirs)), controls_(std::move(controls)) {}

HttpShellApp::~HttpShellApp() = default;

// Directories that already exist are no error. `shell_` keeps the concrete type, since `run` needs
// methods that the returned interface type does not show.
corvyn::Result<std::shared_ptr<app::shell::PlatformShell>> HttpShellApp::build(const app::AppContext& context) {
  std::error_code ec;
  std::filesystem::create_directories(dirs_.data, ec);
  if (ec) return corvyn::make_error("cannot create " + dirs_.data.string() + ": " + ec.message());
  shell_ = std::make_shared<HttpShell>(dirs_, context, sandbox_);
  return std::shared_ptr<app::shell::PlatformShell>(shell_);
}

corvyn::Result<void> HttpShellApp::emit_to_page(const std::string& event, const Json& payload) {
  if (!shell_) return corvyn::make_error("the shell is not running yet");
  return shell_->emit(event, payload);
}

int HttpShellApp::run(const std::function<void(const app::AppHandle&)>& setup,
                      const std::function<void(const app::AppHandle&, app::RunEvent)>& on_event) {
  const app::AppHandle handle{shell_};
  const std::string token = random_token();
  BoundedServer server;
  // Small replies go out at once: with Nagle's algorithm a call on a kept-alive connection waited for the
  // client's delayed acknowledgement (40 ms and more).
  // (Set before binding: accepted connections take the listening socket's options.)
  server.set_tcp_nodelay(true);
  EventStreamSlots event_streams;
  // The port must be known before the handlers are set up, because the Host and Origin they
  // compare with contain it.
  const int port = server.listen_on_loopback();
  if (port <= 0) {
    std::fprintf(stderr, "test shell: cannot listen on 127.0.0.1\n");
    return 1;
  }
  const std::string host = "127.0.0.1:" + std::to_string(port);
  const std::string origin = "http://" + host;
  // Written by the main thread and read by `/ipc` handlers on server threads, hence atomic.
  std::atomic<bool> stopping = false;

  server.set_pre_routing_handler([&](const httplib::Request& req, httplib::Response& res) {
    auto refuse = [&](const char* why) {
      send_json(res, 403, app::shell::reply_error(why));
      BoundedServer::answer_without_reading_body(res);
      return httplib::Server::HandlerResponse::Handled;
    };
    if (req.get_header_value("Host") != host) return refuse("foreign host");
    // A request without an Origin passes, as browsers leave it out of plain navigations.
    if (req.has_header("Origin") && req.get_header_value("Origin") != origin) return refuse("foreign origin");
    // The first source that is not empty decides: a wrong header is refused even if the cookie is
    // right.
    std::string presented = req.get_header_value("X-Corvyn-Token");
    if (presented.empty()) presented = req.get_param_value("token");
    if (presented.empty()) presented = cookie_value(req.get_header_value("Cookie"), kTokenCookie);
    if (!same_secret(presented, token)) return refuse("missing or wrong token");
    return httplib::Server::HandlerResponse::Unhandled;
  });
  server.set_post_routing_handler([&](const httplib::Request&, httplib::Response& res) {
    res.set_header("Cache-Control", "no-store");
    res.set_header("X-Content-Type-Options", "nosniff");
  });

  server.Post("/ipc", [&](const httplib::Request& req, httplib::Response& res) {
    auto call = app::shell::read_page_call(req.body);
    if (!call) return send_json(res, 400, app::shell::reply_error(call.error()));
    // Shared because the posted task must be copyable to fit a `std::function`, which a promise is
    // not, and because the answer may come after this handler has given up with a 503.
    auto answer = std::make_shared<std::promise<Json>>();
    auto reply = answer->get_future();
    // The call is handled on the main thread while this server thread waits. Calls that arrive
    // before the loop starts simply wait in the queue.
    shell_->post([this, &handle, call = std::move(*call), answer]() mutable {
      app::shell::handle_page_call(shell_->context(), *shell_, handle, "main", std::move(call),
                                   [answer](Json envelope) { answer->set_value(std::move(envelope)); });
    });
    // Never outlive the loop: a call still unanswered when the shell stops gets no reply.
    while (reply.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
      if (stopping) return send_json(res, 503, app::shell::reply_error("the application is exiting"));
    }
    send_json(res, 200, reply.get());
  });

  server.Get("/events", [&](const httplib::Request&, httplib::Response& res) {
    // The slot taken here is given back in the release callback below, when the stream ends.
    if (!event_streams.try_take()) return send_json(res, 503, app::shell::reply_error("too many event streams"));
    auto subscriber = shell_->subscribe();
    res.set_header("X-Accel-Buffering", "no");
    res.set_chunked_content_provider(
        "text/event-stream",
        [subscriber, first = true](size_t, httplib::DataSink& sink) mutable {
          // Lines that begin with a colon are comments in an event stream, so the page gets no
          // event from this; it makes the response start before there is anything to report.
          if (first) {
            first = false;
            const std::string hello = ": connected\n\n";
            return sink.write(hello.data(), hello.size());
          }
          std::unique_lock lock(subscriber->mutex);
          subscriber->wake.wait_for(lock, std::chrono::seconds(1),
                                    [&] { return subscriber->closed || !subscriber->messages.empty(); });
          // Returning false ends the stream, and messages still queued are not sent.
          if (subscriber->closed) return false;
          std::string out;
          while (!subscriber->messages.empty()) {
            out += subscriber->messages.front();
            subscriber->messages.pop_front();
          }
          // Writing something at least about once a second lets a client that has gone away show
          // up as a failed write.
          if (out.empty()) out = ": idle\n\n";
          // Released before writing: `emit` takes this mutex while it holds the subscriber list,
          // so one slow client would otherwise stall events for all.
          lock.unlock();
          return sink.write(out.data(), out.size());
        },
        [this, subscriber, &event_streams](bool) {
          shell_->unsubscribe(subscriber);
          event_streams.give_back();
        });
  });

  if (!controls_.empty()) {
    server.Post("/test/save-dialog", [&](const httplib::Request& req, httplib::Response& res) {
      // Parsing without exceptions gives a discarded value for bad JSON; that is no object, so it
      // gets the same 400 as a wrong shape.
      Json body = Json::parse(req.body, nullptr, false);
      if (!body.is_object() || !body.contains("path") || !(body["path"].is_string() || body["path"].is_null())) {
        return send_json(res, 400, app::shell::reply_error("expected {\"path\": TEXT or null}"));
      }
      std::optional<std::string> path;
      if (body["path"].is_string()) path = body["path"].get<std::string>();
      const auto answered = shell_->answer_save_dialog(std::move(path));
      // False means that no dialog opened in time and the answer was stored for the next one;
      // "options" is then left out.
      Json value{{"answeredOpenDialog", answered.has_value()}};
      if (answered) value["options"] = save_options_json(*answered);
      send_json(res, 200, app::shell::reply_ok(std::move(value)));
    });
    for (const auto& [name, control] : controls_) {
      // The control is held by reference, which is sound because `controls_` belongs to this
      // object and the server lives only within `run`. It runs on a server thread, not on the main
      // thread.
      server.Post("/test/" + name, [&control](const httplib::Request& req, httplib::Response& res) {
        Json body = req.body.empty() ? Json::object() : Json::parse(req.body, nullptr, false);
        if (body.is_discarded()) return send_json(res, 400, app::shell::reply_error("the body is not JSON"));
        auto result = control(body);
        if (!result) return send_json(res, 400, app::shell::reply_error(result.error()));
        send_json(res, 200, app::shell::reply_ok(std::move(*result)));
      });
    }
  }

  // Matches any GET path, so it has to be registered after `/events`: httplib takes the first
  // handler whose pattern fits.
  server.Get(R"(/.*)", [&](const httplib::Request& req, httplib::Response& res) {
    if (!set_asset_body(req, res)) return send_json(res, 404, app::shell::reply_error("not found"));
    res.set_header("Content-Security-Policy", app::shell::kContentSecurityPolicy);
    if (req.has_param("token")) {
      // The page was opened with the token (checked before routing): its own files and fetches may go
      // without one of their own.
      res.set_header("Set-Cookie", std::string(kTokenCookie) + "=" + token + "; Path=/; HttpOnly; SameSite=Strict");
    }
  });

  std::thread listener([&server] { server.listen_after_bind(); });
  std::printf("READY http://%s/?token=%s\n", host.c_str(), token.c_str());
  // Output to a pipe is buffered in blocks, so without the flush a waiting test runner would not
  // see the line yet.
  std::fflush(stdout);

  setup(handle);
  on_event(handle, app::RunEvent::Ready);
  const int code = shell_->loop();
  on_event(handle, app::RunEvent::ExitRequested);

  // Set first, so that each `/ipc` handler still waiting notices within about 100 ms. Then the
  // streams are closed, and only after that is the listener joined; handlers left waiting could
  // hold up the join. `Exit` is reported once the listener has finished.
  stopping = true;
  shell_->close_subscribers();
  server.stop();
  listener.join();
  on_event(handle, app::RunEvent::Exit);
  return code;
}

}  // namespace corvyn_test_shell
