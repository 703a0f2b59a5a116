#pragma once
// The interface CTAP command handlers see: the key's state, its profile and the person at the key.
#include <chrono>
#include <cstdint>
#include <optional>

#include "virtual_key/cbor.h"
#include "virtual_key/key_state.h"
#include "virtual_key/profile.h"

namespace virtual_key {

enum CtapStatus : std::uint8_t {
  kCtapOk = 0x00,
  kCtapInvalidCommand = 0x01,
  kCtapInvalidParameter = 0x02,
  kCtapInvalidLength = 0x03,
  kCtapInvalidCbor = 0x12,
  kCtapMissingParameter = 0x14,
  kCtapLimitExceeded = 0x15,
  kCtapCredentialExcluded = 0x19,
  kCtapUnsupportedAlgorithm = 0x26,
  kCtapOperationDenied = 0x27,
  kCtapKeyStoreFull = 0x28,
  kCtapUnsupportedOption = 0x2B,
  kCtapInvalidOption = 0x2C,
  kCtapKeepaliveCancel = 0x2D,
  kCtapNoCredentials = 0x2E,
  kCtapUserActionTimeout = 0x2F,
  kCtapNotAllowed = 0x30,
  kCtapPinInvalid = 0x31,
  kCtapPinBlocked = 0x32,
  kCtapPinAuthInvalid = 0x33,
  kCtapPinAuthBlocked = 0x34,
  kCtapPinNotSet = 0x35,
  kCtapPuatRequired = 0x36,
  kCtapPinPolicyViolation = 0x37,
  kCtapRequestTooLarge = 0x39,
  kCtapUvBlocked = 0x3C,
  kCtapUvInvalid = 0x3F,
  kCtapUnauthorizedPermission = 0x40,
  kCtapOther = 0x7F,
};

enum class UserOutcome { Touched, Denied, TimedOut, Cancelled, Unplugged };

// The CTAP status of a user wait that did not end in a touch.
std::uint8_t status_of(UserOutcome outcome);

struct CtapReply {
  std::uint8_t status = kCtapOk;
  std::optional<Cbor> body;
  static CtapReply ok(Cbor body) { return {kCtapOk, std::move(body)}; }
  static CtapReply ok() { return {kCtapOk, std::nullopt}; }
  static CtapReply error(std::uint8_t status) { return {status, std::nullopt}; }
};

class CommandContext {
 public:
  virtual ~CommandContext() = default;
  virtual KeyState& state() = 0;
  virtual const Profile& profile() const = 0;
  // Waits for a touch (keep-alives UPNEEDED every 100 ms, CANCEL honoured) at most `timeout`.
  virtual UserOutcome wait_for_user(std::chrono::milliseconds timeout) = 0;
  // For U2F: whether the user has touched the key since the last consumed touch (no waiting).
  virtual bool poll_user_presence() = 0;
  // The status of the next fingerprint sample (scripted; 0 = good).
  virtual std::uint8_t next_bio_sample() = 0;
  virtual corvyn::Clock::time_point now() const = 0;
};

}  // namespace virtual_key
