/*
 * Turns bytes into Base64 text and back through one encoder and one decoder that both alphabets
 * share. The public functions choose the alphabet, and for encoding also whether to pad. The
 * decoder knows nothing of padding: base64_decode checks and strips it first, while
 * base64url_decode passes its text straight on, so a '=' there fails as a character outside the
 * alphabet. No state is kept between calls.
 */
#include "corvyn/base64.h"

#include <array>

#include <fmt/format.h>

namespace corvyn {
namespace {

constexpr std::string_view kStandard = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrlSafe = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string encode(std::span<const std::uint8_t> bytes, std::string_view alphabet, bool pad) {
  std::string text;
  text.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t n = bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2];
    for (int shift = 18; shift >= 0; shift -= 6) text.push_back(alphabet[(n >> shift) & 0x3f]);
  }
  std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    // The low bits that no byte fills stay zero, as the decoder demands. The single byte 0x4D
    // gives n = 0x4D0000 and the indices 19 and 16, hence "TQ", followed by "==" when padding is
    // on.
    std::uint32_t n = bytes[i] << 16 | (rest == 2 ? bytes[i + 1] << 8 : 0);
    text.push_back(alphabet[(n >> 18) & 0x3f]);
    text.push_back(alphabet[(n >> 12) & 0x3f]);
    if (rest == 2) text.push_back(alphabet[(n >> 6) & 0x3f]);
    if (pad) text.append(3 - rest, '=');
  }
  return text;
}

// Decodes unpadded text of the alphabet; `name` names the codec in error texts.
Result<std::vector<std::uint8_t>> decode_unpadded(std::string_view text, std::string_view alphabet,
                                                  std::string_view name) {
  std::array<int, 256> value{};
  value.fill(-1);
  for (std::size_t i = 0; i < alphabet.size(); ++i)
    value[static_cast<unsigned char>(alphabet[i])] = static_cast<int>(i);

  // A lone character in the last group carries six bits, too few for a byte.
  if (text.size() % 4 == 1) return make_error(fmt::format("{} text has an impossible length ({})", name, text.size()));
  std::vector<std::uint8_t> bytes;
  bytes.reserve(text.size() * 3 / 4);
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    int v = value[static_cast<unsigned char>(text[i])];
    if (v < 0) return make_error(fmt::format("invalid {} character at position {}", name, i));
    acc = (acc << 6 | static_cast<std::uint32_t>(v)) & 0xffffff;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes.push_back(static_cast<std::uint8_t>(acc >> bits));
    }
  }
  // A last group of two characters leaves four bits over, one of three leaves two. "TQ" passes,
  // while "TR" leaves 0001 and is refused, so no two texts decode to the same bytes.
  if ((acc & ((1u << bits) - 1)) != 0)
    return make_error(fmt::format("{} text has non-zero trailing bits", name));
  return bytes;
}

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) { return encode(bytes, kStandard, true); }

Result<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0)
    return make_error(fmt::format("Base64 text length {} is not a multiple of four", text.size()));
  // At most two '=' are taken off; a third stays in the body and is refused below, so "A===" fails
  // at position 1.
  std::size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  std::string_view body = text.substr(0, text.size() - padding);
  if (auto pos = body.find('='); pos != std::string_view::npos)
    return make_error(fmt::format("misplaced Base64 padding at position {}", pos));
  return decode_unpadded(body, kStandard, "Base64");
}

std::string base64url_encode(std::span<const std::uint8_t> bytes) { return encode(bytes, kUrlSafe, false); }

Result<std::vector<std::uint8_t>> base64url_decode(std::string_view text) {
  return decode_unpadded(text, kUrlSafe, "Base64url");
}

}  // namespace corvyn
