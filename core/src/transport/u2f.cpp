/*
 * Frames U2F commands as extended-length APDUs, sends each over the caller's channel with
 * ctaphid_transact, and judges the key's answer by the status word at its end. The authentication
 * calls draw a challenge, build a request body and hand it to u2f_send_apdu; registration
 * assembles its own shorter body. Transport errors travel up unchanged, while a status word stays
 * plain data until the calling function gives it a meaning. The two calls that need a touch repeat
 * the same request until the key gives a final answer or the deadline passes. Nothing is
 * remembered between calls.
 */
#include "transport/u2f.h"

#include <fmt/format.h>

#include "corvyn/clock.h"
#include "corvyn/trim.h"
#include "corvyn/uuid.h"
#include "transport/ctaphid.h"
#include "model/error_texts.h"

namespace qxv_fido_core::fido {
namespace {

constexpr std::chrono::seconds kApduTimeout{5};
constexpr std::chrono::seconds kTouchDeadline{30};
constexpr std::chrono::milliseconds kTouchPoll{200};
// With this P1 the key only looks the handle up and asks for no touch; with the next one it signs
// only after a touch.
constexpr std::uint8_t kP1CheckOnly = 0x07;
constexpr std::uint8_t kP1EnforcePresence = 0x03;
constexpr std::size_t kMaxKeyHandle = 255;

// UTF-8 with every ill-formed sequence replaced by U+FFFD.
std::string lossy_utf8(std::span<const std::uint8_t> bytes) {
  static const std::string kReplacement = "\xEF\xBF\xBD";
  std::string out;
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::uint8_t b = bytes[i];
    // A len of 0 marks a byte that cannot start a sequence: a stray continuation byte, C0, C1, or
    // F5 and above. min is the smallest code point that needs this length, so overlong forms can
    // be refused below.
    std::size_t len = 0;
    std::uint32_t min = 0;
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    } else if (b >= 0xC2 && b <= 0xDF) {
      len = 2, min = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
      len = 3, min = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4, min = 0x10000;
    }
    std::size_t good = 0;
    // The mask keeps the payload bits of the lead byte. For C3 A9, len is 2 and the mask 0x1F,
    // leaving 3; adding the six bits 0x29 gives U+00E9.
    std::uint32_t cp = len ? b & (0x7F >> len) : 0;
    if (len) {
      good = 1;
      while (good < len && i + good < bytes.size() && (bytes[i + good] & 0xC0) == 0x80) {
        cp = cp << 6 | (bytes[i + good] & 0x3F);
        ++good;
      }
    }
    if (len && good == len && cp >= min && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF)) {
      out.append(reinterpret_cast<const char*>(bytes.data() + i), len);
      i += len;
    } else {
      out += kReplacement;
      // Skips the bytes that belonged together and at least one, or a bad lead byte would loop
      // forever. E2 82 41 has good = 2, so it yields one replacement and then "A".
      i += std::max<std::size_t>(good, 1);
    }
  }
  return out;
}

bool deadline_passed(corvyn::Clock::time_point deadline) { return corvyn::process_clock().now() >= deadline; }

}  // namespace

// With 64 data bytes and P1 0x03, a registration becomes 00 01 03 00, then 00 00 40, the data, and
// 00 00. The length field has two bytes, so data must stay below 65,536 bytes; the largest
// authentication body is 32 + 32 + 1 + 255 = 320.
corvyn::Result<ApduResponse> u2f_send_apdu(RawKeyChannel& channel, std::uint8_t ins, std::uint8_t p1,
                                           std::span<const std::uint8_t> data) {
  Bytes apdu{0x00, ins, p1, 0x00};
  if (data.empty()) {
    // Without data there is no length field, only a zero byte and the two-byte expected length,
    // where zero asks for as much as the key has.
    apdu.insert(apdu.end(), {0x00, 0x00, 0x00});
  } else {
    apdu.push_back(0x00);
    apdu.push_back(static_cast<std::uint8_t>((data.size() >> 8) & 0xFF));
    apdu.push_back(static_cast<std::uint8_t>(data.size() & 0xFF));
    apdu.insert(apdu.end(), data.begin(), data.end());
    apdu.insert(apdu.end(), {0x00, 0x00});
  }
  auto reply = ctaphid_transact(channel, kCtaphidMsg, apdu, kApduTimeout);
  if (!reply) return corvyn::make_error(reply.error());
  // The status word takes two bytes, and the indexing and the end() - 2 below rely on them being
  // there.
  if (reply->size() < 2) return corvyn::make_error("U2F 応答が短すぎます。");
  ApduResponse response;
  response.sw = static_cast<std::uint16_t>(reply->at(reply->size() - 2) << 8 | reply->back());
  response.data.assign(reply->begin(), reply->end() - 2);
  return response;
}

corvyn::Result<Bytes> u2f_authenticate_request(const U2fParameter& challenge, const U2fParameter& application,
                                               std::span<const std::uint8_t> key_handle) {
  if (key_handle.size() > kMaxKeyHandle) {
    return corvyn::make_error(
        fmt::format("U2F の Key Handle が長すぎます ({} バイト、上限は {} バイト)。", key_handle.size(), kMaxKeyHandle));
  }
  Bytes data(challenge.begin(), challenge.end());
  data.insert(data.end(), application.begin(), application.end());
  data.push_back(static_cast<std::uint8_t>(key_handle.size()));
  data.insert(data.end(), key_handle.begin(), key_handle.end());
  return data;
}

corvyn::Result<U2fParameter> u2f_new_challenge() {
  U2fParameter challenge{};
  // Each UUID fills 16 of the 32 bytes. A version 4 UUID has 6 fixed bits, which leaves 244 random
  // bits in the challenge.
  for (std::size_t half = 0; half < 2; ++half) {
    auto uuid = corvyn::new_uuid_v4();
    if (!uuid) return corvyn::make_error(fmt::format("チャレンジを生成できません: {}", uuid.error()));
    std::copy(uuid->begin(), uuid->end(), challenge.begin() + static_cast<std::ptrdiff_t>(half * 16));
  }
  return challenge;
}

corvyn::Result<std::string> u2f_get_version(RawKeyChannel& channel) {
  auto response = u2f_send_apdu(channel, kU2fVersion, 0x00, {});
  if (!response) return corvyn::make_error(response.error());
  if (response->sw != kSwNoError) {
    return corvyn::make_error(fmt::format("U2F_VERSION が失敗しました: SW=0x{:04x}", response->sw));
  }
  // The bytes come from the key and need not be valid text, so they are made valid UTF-8 before
  // trimming.
  return std::string(corvyn::trim_white_space(lossy_utf8(response->data)));
}

corvyn::Result<bool> u2f_check_key_handle(RawKeyChannel& channel, const U2fParameter& application,
                                          std::span<const std::uint8_t> key_handle) {
  auto challenge = u2f_new_challenge();
  if (!challenge) return corvyn::make_error(challenge.error());
  auto request = u2f_authenticate_request(*challenge, application, key_handle);
  if (!request) return corvyn::make_error(request.error());
  auto response = u2f_send_apdu(channel, kU2fAuthenticate, kP1CheckOnly, *request);
  if (!response) return corvyn::make_error(response.error());
  // "Conditions not satisfied" is the expected yes here: the key knows the handle and would now
  // want a touch. Every other status word except success counts as no, not as an error.
  return response->sw == kSwConditionsNotSatisfied || response->sw == kSwNoError;
}

corvyn::Result<bool> u2f_authenticate_enforce(RawKeyChannel& channel, const U2fParameter& application,
                                              std::span<const std::uint8_t> key_handle) {
  auto challenge = u2f_new_challenge();
  if (!challenge) return corvyn::make_error(challenge.error());
  auto request = u2f_authenticate_request(*challenge, application, key_handle);
  if (!request) return corvyn::make_error(request.error());
  // The deadline is looked at only after a "not touched yet" answer, so at least one request goes
  // out and a touch reported late still counts. An exchange in progress can carry the wait past 30
  // s.
  const auto deadline = corvyn::process_clock().now() + kTouchDeadline;
  for (;;) {
    auto response = u2f_send_apdu(channel, kU2fAuthenticate, kP1EnforcePresence, *request);
    if (!response) return corvyn::make_error(response.error());
    switch (response->sw) {
      case kSwNoError: return true;
      // The key does not recognise this handle for this application, which is an answer and not a
      // failure.
      case kSwWrongData: return false;
      case kSwConditionsNotSatisfied:
        if (deadline_passed(deadline)) return corvyn::make_error(std::string(kUserActionTimeoutText));
        corvyn::process_clock().sleep_for(kTouchPoll);
        break;
      default: return corvyn::make_error(fmt::format("U2F 照合に失敗しました (SW=0x{:04x})", response->sw));
    }
  }
}

corvyn::Result<Bytes> u2f_register_throwaway(RawKeyChannel& channel, const U2fParameter& application) {
  auto challenge = u2f_new_challenge();
  if (!challenge) return corvyn::make_error(challenge.error());
  Bytes request(challenge->begin(), challenge->end());
  request.insert(request.end(), application.begin(), application.end());
  const auto deadline = corvyn::process_clock().now() + kTouchDeadline;
  // Starts with the touch flag in P1; a key that rejects it gets the same request once more with
  // P1 0.
  std::uint8_t p1 = kP1EnforcePresence;
  for (;;) {
    auto response = u2f_send_apdu(channel, kU2fRegister, p1, request);
    if (!response) return corvyn::make_error(response.error());
    const Bytes& data = response->data;
    switch (response->sw) {
      case kSwConditionsNotSatisfied:
        if (deadline_passed(deadline)) return corvyn::make_error(std::string(kUserActionTimeoutText));
        corvyn::process_clock().sleep_for(kTouchPoll);
        // Inside the switch, continue goes on with the for loop and sends the request again.
        continue;
      case kSwIncorrectP1P2:
        // Only the first refusal leads to a retry. When P1 is already 0 the same status ends the
        // call, so the two values cannot alternate endlessly.
        if (p1 == kP1EnforcePresence) {
          p1 = 0x00;
          continue;
        }
        return corvyn::make_error(fmt::format("U2F 登録に失敗しました (SW=0x{:04x})", response->sw));
      case kSwInsNotSupported:
      case kSwClaNotSupported:
        return corvyn::make_error("U2F_UNSUPPORTED: このキーは U2F 登録に対応していません。");
      case kSwNoError: {
        // The layout is 0x05, a 65-byte public key, the handle length at index 66 and the handle
        // from index 67. A length of 64 therefore needs at least 131 bytes; whatever follows the
        // handle is ignored.
        if (data.size() < 67) return corvyn::make_error("U2F 登録応答が短すぎます。");
        if (data[0] != 0x05) return corvyn::make_error(fmt::format("U2F 登録応答の予約バイトが不正です: 0x{:02x}", data[0]));
        const std::size_t length = data[66];
        if (length == 0 || data.size() < 67 + length) return corvyn::make_error("U2F 登録応答の Key Handle が不正です。");
        return Bytes(data.begin() + 67, data.begin() + 67 + static_cast<std::ptrdiff_t>(length));
      }
      default: return corvyn::make_error(fmt::format("U2F 登録に失敗しました (SW=0x{:04x})", response->sw));
    }
  }
}

}  // namespace qxv_fido_core::fido
