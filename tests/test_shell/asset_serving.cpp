/*
 * Answers page requests from assets embedded as Brotli. set_asset_body looks up the path, lets
 * accepts_brotli judge the request header, and passes either the embedded bytes or a decompressed
 * copy to send_bytes. Both go to the server as pointer and length, so the memory behind them must
 * last until the response is written.
 */
#include "asset_serving.h"

#include <cctype>
#include <cstdlib>
#include <memory>
#include <string>

#include "shell/assets.h"

namespace corvyn_test_shell {
namespace {

namespace app = corvyn_key_manager_lib;

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// The q-value of one list member's parameters ("q=0.5"); 1 when it has none.
double quality(std::string_view params) {
  while (!params.empty()) {
    const auto semicolon = params.find(';');
    const std::string_view param = trim(params.substr(0, semicolon));
    params = semicolon == std::string_view::npos ? std::string_view() : params.substr(semicolon + 1);
    if (param.size() >= 2 && (param[0] == 'q' || param[0] == 'Q') && param[1] == '=') {
      // strtod gives 0 for text that is not a number, so "br;q=x" counts as a refusal.
      return std::strtod(std::string(param.substr(2)).c_str(), nullptr);
    }
  }
  return 1.0;
}

}  // namespace

bool accepts_brotli(std::string_view accept_encoding) {
  while (!accept_encoding.empty()) {
    const auto comma = accept_encoding.find(',');
    const std::string_view member = accept_encoding.substr(0, comma);
    accept_encoding = comma == std::string_view::npos ? std::string_view() : accept_encoding.substr(comma + 1);
    const auto semicolon = member.find(';');
    const std::string_view coding = trim(member.substr(0, semicolon));
    // The first "br" member decides: "gzip, br;q=0" skips gzip, then gives false because 0 is not
    // above 0. A "*" does not match, so it leads to the decompressed body.
    if (!equals_ignoring_case(coding, "br")) continue;
    return semicolon == std::string_view::npos || quality(member.substr(semicolon + 1)) > 0;
  }
  return false;
}

// A provider with a known length goes out as it is: a plain body would be compressed again by the server
// (for any client whose Accept-Encoding merely contains "br", even at q=0).
void send_bytes(httplib::Response& res, const char* mime_type, std::shared_ptr<const std::string> owned,
                const char* data, std::size_t size) {
  res.set_content_provider(size, mime_type,
                           [owned = std::move(owned), data](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                             return sink.write(data + offset, length);
                           });
}

bool set_asset_body(const httplib::Request& req, httplib::Response& res) {
  const app::shell::EmbeddedAsset* asset = app::shell::find_embedded_asset(req.path);
  if (asset == nullptr) return false;
  // Set for both encodings, so a cache does not hand the Brotli form to a client that cannot read
  // it.
  res.set_header("Vary", "Accept-Encoding");
  if (accepts_brotli(req.get_header_value("Accept-Encoding"))) {
    res.set_header("Content-Encoding", "br");
    send_bytes(res, asset->mime_type, nullptr, reinterpret_cast<const char*>(asset->data), asset->data_size);
    return true;
  }
  auto body = app::shell::decompress_asset(*asset);
  if (!body) return false;
  auto owned = std::make_shared<const std::string>(std::move(*body));
  // owned is copied, not moved: argument evaluation order is unspecified, and a move could empty
  // it before data() and size() are read.
  send_bytes(res, asset->mime_type, owned, owned->data(), owned->size());
  return true;
}

}  // namespace corvyn_test_shell
