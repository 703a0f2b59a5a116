// The JWT decoder on any token text, and on tokens made of any header and payload bytes (first byte odd: the
// rest is "header\npayload", each encoded as Base64url): no crash, the reply is written out whole, the header
// is read exactly when the bounded reader reads it, and the payload is that reader's document or else its text.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "corvyn/base64.h"
#include "corvyn/json.h"
#include "devtools/jwt.h"

using namespace corvyn_key_manager_lib::devtools;

namespace {

std::string segment(std::string_view text) {
  return corvyn::base64url_encode(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool composed = (data[0] & 1) != 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string_view header_text = rest;
  std::string_view payload_text;
  // The page hands over text, which is always UTF-8 (its files are read as strict UTF-8 too).
  std::string token = utf8_lossy(rest);
  if (composed) {
    const std::size_t newline = rest.find('\n');
    header_text = rest.substr(0, newline);
    payload_text = newline == std::string_view::npos ? std::string_view() : rest.substr(newline + 1);
    token = segment(header_text) + "." + segment(payload_text) + ".";
  }

  auto parsed = parse_jwt_for_display(token);
  if (parsed.ok()) (void)to_json(*parsed).dump();  // throws (and so fails) on text that is not UTF-8
  if (!composed) return 0;

  auto header = corvyn::parse_json_bounded(header_text, corvyn::kMaxJsonDepth);
  if (parsed.ok() != header.ok()) std::abort();
  if (!parsed.ok()) return 0;
  if (parsed->header != *header) std::abort();
  auto payload = corvyn::parse_json_bounded(payload_text, corvyn::kMaxJsonDepth);
  const corvyn::Json wanted = payload.ok() ? *payload : corvyn::Json(utf8_lossy(payload_text));
  if (parsed->payload != wanted) std::abort();
  return 0;
}
