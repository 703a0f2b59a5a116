/*
 * Splits a compact token at its dots, decodes header and payload, and gathers the signature and
 * certificate details around them. A header that does not decode or parse ends the call with an
 * error, and so does a payload that is not base64url. Past that point failures are softer: a
 * payload that is not JSON becomes a string, and an undecodable signature or certificate is left
 * out. The result keeps the received segments beside the decoded forms, and a second step turns it
 * into one JSON object.
 */
#include "devtools/jwt.h"

#include <fmt/format.h>

#include "corvyn/base64.h"
#include "corvyn/hex.h"
#include "corvyn/trim.h"

namespace corvyn_key_manager_lib::devtools {
namespace {

// Lets padded and unpadded segments take the same path: "QQ==" becomes "QQ", and a segment of
// nothing but "=" becomes empty.
std::string_view without_trailing_padding(std::string_view segment) {
  while (!segment.empty() && segment.back() == '=') segment.remove_suffix(1);
  return segment;
}

corvyn::Result<std::vector<std::uint8_t>> decode_segment(std::string_view segment) {
  return corvyn::base64url_decode(without_trailing_padding(segment));
}

// The view borrows the vector's storage, so the bytes must outlive every use of the result.
std::string_view as_text(const std::vector<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Read through the bounded reader: the display copies and dumps the document level by level.
std::optional<corvyn::Json> parse_json(std::string_view text, std::string* error = nullptr) {
  auto parsed = corvyn::parse_json_bounded(text, corvyn::kMaxJsonDepth);
  if (parsed) return std::move(*parsed);
  if (error != nullptr) *error = parsed.error();
  return std::nullopt;
}

// An x5c entry: standard Base64 (trimmed), else URL-safe Base64 without padding; none when neither reads.
std::optional<std::vector<std::uint8_t>> certificate_bytes(const std::string& entry) {
  if (auto standard = corvyn::base64_decode(corvyn::trim_white_space(entry))) return std::move(*standard);
  if (auto url_safe = corvyn::base64url_decode(without_trailing_padding(entry))) return std::move(*url_safe);
  return std::nullopt;
}

// Empty unless the header is an object with an x5c array. Entries that are not strings, do not
// decode or cannot be described are skipped, so an index in the result need not match the index in
// x5c.
std::vector<JwtCertificateInfo> chain_of(const corvyn::Json& header) {
  std::vector<JwtCertificateInfo> chain;
  if (!header.is_object()) return chain;
  auto x5c = header.find("x5c");
  if (x5c == header.end() || !x5c->is_array()) return chain;
  for (const auto& entry : *x5c) {
    if (!entry.is_string()) continue;
    auto der = certificate_bytes(entry.get_ref<const std::string&>());
    if (!der) continue;
    if (auto info = describe_certificate(as_text(*der))) chain.push_back(std::move(*info));
  }
  return chain;
}

corvyn::Json certificate_json(const JwtCertificateInfo& info) {
  corvyn::Json out = corvyn::Json::object();
  out["subject"] = info.subject;
  out["issuer"] = info.issuer;
  out["notBefore"] = info.not_before;
  out["notAfter"] = info.not_after;
  out["serialNumber"] = info.serial_number;
  out["signatureAlgorithm"] = info.signature_algorithm;
  out["san"] = info.san;
  out["isCa"] = info.is_ca;
  out["rawDerHex"] = info.raw_der_hex;
  return out;
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    // The lead byte fixes the length. 0x80 to 0xC1 and 0xF5 to 0xFF give 0, since they are
    // continuation bytes, starts of overlong forms or beyond U+10FFFF.
    std::size_t len = b < 0x80 ? 1 : (b >= 0xC2 && b <= 0xDF) ? 2 : (b >= 0xE0 && b <= 0xEF) ? 3
                                  : (b >= 0xF0 && b <= 0xF4) ? 4 : 0;
    if (len == 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    // A sequence broken off is replaced as one, up to the byte that broke it (the maximal subpart).
    std::size_t have = 1;
    for (; have < len && i + have < bytes.size(); ++have) {
      const auto c = static_cast<unsigned char>(bytes[i + have]);
      // Only the second byte has narrower limits: after E0 and F0 they shut out overlong forms,
      // after ED the surrogates, after F4 values above U+10FFFF.
      unsigned char low = 0x80, high = 0xBF;
      if (have == 1 && b == 0xE0) low = 0xA0;
      if (have == 1 && b == 0xED) high = 0x9F;
      if (have == 1 && b == 0xF0) low = 0x90;
      if (have == 1 && b == 0xF4) high = 0x8F;
      if (c < low || c > high) break;
    }
    if (have == len) {
      out.append(bytes.substr(i, len));
    } else {
      out += kReplacement;
    }
    // At least 1, so the loop always advances. For E2 82 41 the 41 breaks the sequence at 2: one
    // replacement is written and 41 is then read afresh as "A".
    i += have;
  }
  return out;
}

corvyn::Result<JwtParseResult> parse_jwt_for_display(std::string_view jwt) {
  const std::string_view token = corvyn::trim_white_space(jwt);
  std::vector<std::string_view> segments;
  std::size_t start = 0;
  // Empty pieces are kept: "a.b." gives three segments with an empty last one, while "a.b" gives
  // two. The views point into the caller's text.
  for (;;) {
    const std::size_t dot = token.find('.', start);
    segments.push_back(token.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (segments.size() != 2 && segments.size() != 3) {
    return corvyn::make_error("JWT は 2 つまたは 3 つのパート (ヘッダー.ペイロード[.署名]) である必要があります");
  }

  JwtParseResult result;
  auto header_bytes = decode_segment(segments[0]);
  if (!header_bytes) {
    return corvyn::make_error(fmt::format("ヘッダーの base64url デコードに失敗しました: {}", header_bytes.error()));
  }
  std::string parse_error;
  auto header = parse_json(as_text(*header_bytes), &parse_error);
  if (!header) return corvyn::make_error(fmt::format("ヘッダー JSON のパースに失敗しました: {}", parse_error));
  result.header = std::move(*header);

  auto payload_bytes = decode_segment(segments[1]);
  if (!payload_bytes) {
    return corvyn::make_error(fmt::format("ペイロードの base64url デコードに失敗しました: {}", payload_bytes.error()));
  }
  // No error text is requested here, because a payload that is not JSON is still shown, as a
  // string made valid UTF-8 first.
  auto payload = parse_json(as_text(*payload_bytes));
  result.payload = payload ? std::move(*payload) : corvyn::Json(utf8_lossy(as_text(*payload_bytes)));

  if (segments.size() == 3) {
    result.signature_b64 = std::string(segments[2]);
    // An empty signature leaves both fields empty; one that does not decode keeps its text in
    // signature_b64 and leaves signature_hex empty.
    if (!segments[2].empty()) {
      if (auto signature = decode_segment(segments[2])) result.signature_hex = corvyn::hex_encode(*signature);
    }
  }
  result.certificates = chain_of(result.header);
  result.raw_header_b64 = std::string(segments[0]);
  result.raw_payload_b64 = std::string(segments[1]);
  return result;
}

corvyn::Json to_json(const JwtParseResult& result) {
  corvyn::Json out = corvyn::Json::object();
  out["header"] = result.header;
  out["payload"] = result.payload;
  out["signatureHex"] = result.signature_hex;
  out["signatureB64"] = result.signature_b64;
  // Set before the loop so that a token without certificates still yields an empty array.
  out["certificates"] = corvyn::Json::array();
  for (const auto& info : result.certificates) out["certificates"].push_back(certificate_json(info));
  out["rawHeaderB64"] = result.raw_header_b64;
  out["rawPayloadB64"] = result.raw_payload_b64;
  return out;
}

}  // namespace corvyn_key_manager_lib::devtools
