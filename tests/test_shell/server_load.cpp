#include "server_load.h"

#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include <charconv>
#include <functional>
#include <mutex>
#include <optional>

#include "corvyn/json.h"
#include "growing_thread_pool.h"
#include "header_gate.h"
#include "json_reply.h"
#include "shell/bridge.h"
#include "socket_stream.h"

namespace corvyn_test_shell {

namespace {

// Set on a worker while it serves a request that was answered before its body was read.
thread_local bool t_body_left_unread = false;

// Why the library refused a body as too large. Besides the largest page call, it reads at most
// CPPHTTPLIB_FORM_URL_ENCODED_PAYLOAD_MAX_LENGTH bytes of an application/x-www-form-urlencoded body (whole, to
// parse its fields), which is what a client sends that names no content type of its own (curl --data).
std::string oversized_text(const httplib::Request& req) {
  std::size_t length = 0;
  const std::string declared = req.get_header_value("Content-Length");
  std::from_chars(declared.data(), declared.data() + declared.size(), length);
  const bool form = req.get_header_value("Content-Type").starts_with("application/x-www-form-urlencoded");
  if (form && length <= corvyn_key_manager_lib::shell::kMaxPageCallBytes) {
    return fmt::format("the call is {} bytes, more than the {} bytes an application/x-www-form-urlencoded body may have",
                       req.body.size(), CPPHTTPLIB_FORM_URL_ENCODED_PAYLOAD_MAX_LENGTH);
  }
  return corvyn_key_manager_lib::shell::oversized_page_call_text(length);
}

}  // namespace

// The server's queue of accepted sockets: each goes straight to the header gate on the accepting thread;
// when the server stops, the gate closes what still waits and the workers finish what they serve.
class BoundedServer::Connections : public httplib::TaskQueue {
 public:
  explicit Connections(BoundedServer& server) : server_(server) {}
  void enqueue(std::function<void()> fn) override { fn(); }
  void shutdown() override {
    server_.gate_->stop();
    server_.workers_->shutdown();
  }

 private:
  BoundedServer& server_;
};

BoundedServer::BoundedServer()
    : workers_(std::make_unique<GrowingThreadPool>(kMaxConnectionThreads)),
      gate_(std::make_unique<HeaderGate>(kMaxWaitingConnections, kHeaderTime, [this](WaitingConnection connection) {
        workers_->enqueue([this, connection = std::move(connection)]() mutable { serve(std::move(connection)); });
      })) {
  new_task_queue = [this] { return new Connections(*this); };
  set_payload_max_length(corvyn_key_manager_lib::shell::kMaxPageCallBytes);
  set_error_handler([](const httplib::Request& req, httplib::Response& res) {
    // The library does not tell whether it read a chunked body to its end before refusing the request: the
    // rest of the body could be taken for the next request, so the connection is not kept.
    if (req.has_header("Transfer-Encoding")) answer_without_reading_body(res);
    if (res.status != 413 || res.content_length_ != 0 || !res.body.empty()) return;
    send_json(res, res.status, corvyn_key_manager_lib::shell::reply_error(oversized_text(req)));
  });
}

BoundedServer::~BoundedServer() {
  gate_->stop();
  workers_->shutdown();
}

void BoundedServer::answer_without_reading_body(httplib::Response& res) {
  res.set_header("Connection", "close");
  t_body_left_unread = true;
}

int BoundedServer::listen_on_loopback() {
  const int port = bind_to_any_port("127.0.0.1");
  if (port > 0 && ::listen(svr_sock_, SOMAXCONN) != 0) return -1;
  return port;
}

bool BoundedServer::process_and_close_socket(socket_t sock) {
  gate_->admit(sock);
  return true;
}

void BoundedServer::serve(WaitingConnection connection) {
  const std::size_t header_block = connection.received.find("\r\n\r\n") + 4;
  SocketStream stream(connection.socket, std::move(connection.received), kReadTimeout, kWriteTimeout);
  const bool last = connection.served + 1 >= keep_alive_max_count_;
  bool closed_by_client = false;
  // The body's length as declared; none for a chunked body, which the server reads whole whenever it reads it.
  std::optional<std::size_t> body_length = 0;
  const bool served = process_request(stream, last, closed_by_client, [&](httplib::Request& req) {
    const std::string declared = req.get_header_value("Content-Length");
    std::from_chars(declared.data(), declared.data() + declared.size(), *body_length);
    if (req.has_header("Transfer-Encoding")) body_length.reset();
  });
  // A body left unread would be taken for the next request: such a connection is not kept.
  const bool body_unread = t_body_left_unread || (body_length && stream.consumed() < header_block + *body_length);
  t_body_left_unread = false;
  if (served && !body_unread && !last && !closed_by_client && svr_sock_ != INVALID_SOCKET) {
    gate_->admit(connection.socket, stream.take_unread(), connection.served + 1);
    return;
  }
  ::shutdown(connection.socket, SHUT_RDWR);
  ::close(connection.socket);
}

}  // namespace corvyn_test_shell
