#include "devtools/cbor_convert.h"

#include <fmt/format.h>

#include <algorithm>

#include "corvyn/base64.h"
#include "corvyn/hex.h"
#include "corvyn/trim.h"
#include "qxv_fido_core/cbor_json.h"

namespace corvyn_key_manager_lib::devtools {
namespace {

constexpr const char* kEmptyInput = "入力データが空です";

// `text` without its white space (any Unicode White_Space) and, when asked, without every ":".
std::string without_separators(std::string_view text, bool colons) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    const std::size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    const std::string_view piece = text.substr(i, std::min(len, text.size() - i));
    std::size_t at = 0;
    char32_t cp = 0;
    for (char c : piece) {
      const auto u = static_cast<unsigned char>(c);
      cp = at++ == 0 ? (len == 1 ? u : len == 2 ? (u & 0x1F) : len == 3 ? (u & 0x0F) : (u & 0x07)) : (cp << 6) | (u & 0x3F);
    }
    const bool drop = corvyn::is_unicode_white_space(cp) || (colons && cp == U':');
    if (!drop) out.append(piece);
    i += piece.size();
  }
  return out;
}

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Every character a hex digit, white space or ":" (the detection's test for trying hex first).
bool looks_like_hex(std::string_view text) {
  const std::string rest = without_separators(text, true);
  return std::all_of(rest.begin(), rest.end(), is_hex_digit);
}

// URL-safe Base64 with "=" padding: the padding must be what the length calls for.
corvyn::Result<Bytes> base64url_padded_decode(std::string_view text) {
  if (text.size() % 4 != 0) return corvyn::make_error("length is not a multiple of four");
  std::size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  return corvyn::base64url_decode(text.substr(0, text.size() - padding));
}

corvyn::Result<corvyn::Json> base64_then_cbor(std::string_view text) {
  auto bytes = decode_base64_input(text);
  if (!bytes) return corvyn::make_error(bytes.error());
  return decode_cbor_bytes(*bytes);
}

}  // namespace

corvyn::Result<std::string> json_text_to_cbor(std::string_view json_text, const std::optional<std::string>& format) {
  // The bounded reader refuses nesting the encoder's recursion could not take; a repeated name keeps its
  // later value. nlohmann::json then holds the members sorted by name.
  auto parsed = corvyn::parse_json_bounded(json_text, corvyn::kMaxJsonDepth);
  if (!parsed) return corvyn::make_error(fmt::format("JSON のパースに失敗しました: {}", parsed.error()));
  const nlohmann::json document(*parsed);
  const Bytes cbor = json_to_cbor(document);
  if (format && *format == "base64") return corvyn::base64_encode(cbor);
  return corvyn::hex_encode(cbor);
}

corvyn::Result<Bytes> decode_base64_input(std::string_view text) {
  const std::string compact = without_separators(text, false);
  if (compact.empty()) return corvyn::make_error(kEmptyInput);
  if (auto standard = corvyn::base64_decode(compact)) return standard;
  std::string_view unpadded = compact;
  while (!unpadded.empty() && unpadded.back() == '=') unpadded.remove_suffix(1);
  if (auto url_safe = corvyn::base64url_decode(unpadded)) return url_safe;
  std::string padded = compact;
  if (compact.size() % 4 == 2) padded += "==";
  if (compact.size() % 4 == 3) padded += "=";
  if (auto url_padded = base64url_padded_decode(padded)) return url_padded;
  return corvyn::make_error("有効な Base64 または Base64URL 文字列ではありません");
}

corvyn::Result<corvyn::Json> decode_hex_input(std::string_view text) {
  const std::string digits = without_separators(text, true);
  if (digits.empty()) return corvyn::make_error(kEmptyInput);
  auto bytes = corvyn::hex_decode(digits);
  if (!bytes) return corvyn::make_error(fmt::format("16進数文字列の解析に失敗しました: {}", bytes.error()));
  return decode_cbor_bytes(*bytes);
}

corvyn::Result<corvyn::Json> decode_cbor_bytes(const Bytes& bytes) {
  auto json = qxv_fido_core::cbor_to_json(bytes, qxv_fido_core::CborKeyNames::Decimal);
  if (!json) return corvyn::make_error(fmt::format("CBOR のデコードに失敗しました: {}", json.error()));
  return json;
}

corvyn::Result<corvyn::Json> decode_cbor_text(const std::optional<std::string>& input,
                                              const std::optional<std::string>& hex,
                                              const std::optional<std::string>& format) {
  const std::string_view chosen = input ? *input : hex ? *hex : std::string_view();
  const std::string_view text = corvyn::trim_white_space(chosen);
  if (text.empty()) return corvyn::make_error(kEmptyInput);
  if (format && *format == "hex") return decode_hex_input(text);
  if (format && *format == "base64") return base64_then_cbor(text);

  // Detection: text that can only be hex (digits, blanks, colons) is tried as hex first; everything else as
  // Base64 first, falling back to hex, whose error is the one reported when both fail.
  const bool base64_marks = text.find_first_of("+-/_=") != std::string_view::npos;
  if (!base64_marks && looks_like_hex(text)) {
    if (auto as_hex = decode_hex_input(text)) return as_hex;
  }
  if (auto as_base64 = base64_then_cbor(text)) return as_base64;
  return decode_hex_input(text);
}

}  // namespace corvyn_key_manager_lib::devtools
