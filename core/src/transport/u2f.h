#pragma once
// U2F (CTAP1) messages in CTAPHID_MSG over a raw channel: version, key-handle check, touch-confirmed
// authentication and a registration kept only for its key handle.
#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "corvyn/result.h"
#include "transport/raw_key_channel.h"
#include "qxv_fido_core/requests.h"

namespace qxv_fido_core::fido {

inline constexpr std::uint8_t kU2fRegister = 0x01;
inline constexpr std::uint8_t kU2fAuthenticate = 0x02;
inline constexpr std::uint8_t kU2fVersion = 0x03;

inline constexpr std::uint16_t kSwNoError = 0x9000;
inline constexpr std::uint16_t kSwConditionsNotSatisfied = 0x6985;
inline constexpr std::uint16_t kSwWrongData = 0x6A80;
inline constexpr std::uint16_t kSwIncorrectP1P2 = 0x6A86;
inline constexpr std::uint16_t kSwInsNotSupported = 0x6D00;
inline constexpr std::uint16_t kSwClaNotSupported = 0x6E00;

using U2fParameter = std::array<std::uint8_t, 32>;

struct ApduResponse {
  Bytes data;
  std::uint16_t sw = 0;
};

// One APDU (extended length) in one CTAPHID_MSG exchange with a 5 s time-out.
corvyn::Result<ApduResponse> u2f_send_apdu(RawKeyChannel& channel, std::uint8_t ins, std::uint8_t p1,
                                           std::span<const std::uint8_t> data);

// challenge ‖ application ‖ key-handle length ‖ key handle. A key handle longer than 255 bytes cannot be
// described by the one length byte and is refused.
corvyn::Result<Bytes> u2f_authenticate_request(const U2fParameter& challenge, const U2fParameter& application,
                                               std::span<const std::uint8_t> key_handle);

// A fresh challenge parameter: the bytes of two random UUIDs.
corvyn::Result<U2fParameter> u2f_new_challenge();

corvyn::Result<std::string> u2f_get_version(RawKeyChannel& channel);
// Check-only authentication: does the key know this handle for this application? No touch.
corvyn::Result<bool> u2f_check_key_handle(RawKeyChannel& channel, const U2fParameter& application,
                                          std::span<const std::uint8_t> key_handle);
// Touch-confirmed authentication; polls every 200 ms for up to 30 s.
corvyn::Result<bool> u2f_authenticate_enforce(RawKeyChannel& channel, const U2fParameter& application,
                                              std::span<const std::uint8_t> key_handle);
// Registers a key handle (touch needed) and returns only the handle.
corvyn::Result<Bytes> u2f_register_throwaway(RawKeyChannel& channel, const U2fParameter& application);

}  // namespace qxv_fido_core::fido
