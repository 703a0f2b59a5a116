#include "json_reply.h"

#include <memory>
#include <string>

#include "shell/bridge.h"

namespace corvyn_test_shell {

void send_json(httplib::Response& res, int status, const corvyn::Json& body) {
  res.status = status;
  // The server compresses a plain body of this type for any client that accepts it; a body of known
  // length from a provider goes out untouched.
  auto text = std::make_shared<const std::string>(corvyn_key_manager_lib::shell::page_json_text(body));
  res.set_content_provider(text->size(), "application/json",
                           [text](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                             return sink.write(text->data() + offset, length);
                           });
}

}  // namespace corvyn_test_shell
