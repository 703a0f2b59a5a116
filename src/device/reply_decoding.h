#pragma once
// Decoding the core's JSON replies into the record each request expects. Members are found by their
// camelCase names, others ignored; a missing required member, a member of the wrong type or an integer
// out of range fails with the JSON reader's text ("missing field `deviceCount`").
#include <array>
#include <cstdint>
#include <vector>
#include <optional>

#include "corvyn/json.h"
#include "corvyn/json_read.h"
#include "corvyn/result.h"
#include "qxv_fido_core/records.h"

namespace corvyn_key_manager_lib::device {

using corvyn::Json;

// The reply of the requests without a result: JSON null.
struct Unit {};

template <class T>
struct ReplyDecoder;  // one specialisation per reply type: static corvyn::Result<T> decode(const Json&)

template <class T>
corvyn::Result<T> decode_reply(const Json& value) {
  return ReplyDecoder<T>::decode(value);
}

// JSON null gives none; anything else is decoded as T.
template <class T>
struct ReplyDecoder<std::optional<T>> {
  static corvyn::Result<std::optional<T>> decode(const Json& value) {
    if (value.is_null()) return std::optional<T>();
    auto decoded = ReplyDecoder<T>::decode(value);
    if (!decoded.ok()) return corvyn::make_error(decoded.error());
    return std::optional<T>(std::move(*decoded));
  }
};

// A list whose every element is decoded as T.
template <class T>
struct ReplyDecoder<std::vector<T>> {
  static corvyn::Result<std::vector<T>> decode(const Json& value) {
    if (!value.is_array()) return corvyn::make_error(corvyn::invalid_type(value, "a sequence"));
    std::vector<T> out;
    out.reserve(value.size());
    for (const auto& element : value) {
      auto decoded = ReplyDecoder<T>::decode(element);
      if (!decoded.ok()) return corvyn::make_error(decoded.error());
      out.push_back(std::move(*decoded));
    }
    return out;
  }
};

template <>
struct ReplyDecoder<bool> {
  static corvyn::Result<bool> decode(const Json& value);
};
template <>
struct ReplyDecoder<Unit> {
  static corvyn::Result<Unit> decode(const Json& value);
};
// An array of integers 0 to 255, one per byte.
template <>
struct ReplyDecoder<qxv_fido_core::Bytes> {
  static corvyn::Result<qxv_fido_core::Bytes> decode(const Json& value);
};
template <>
struct ReplyDecoder<std::int32_t> {
  static corvyn::Result<std::int32_t> decode(const Json& value);
};
template <>
struct ReplyDecoder<qxv_fido_core::ConnectedDeviceDto> {
  static corvyn::Result<qxv_fido_core::ConnectedDeviceDto> decode(const Json& value);
};
template <>
struct ReplyDecoder<qxv_fido_core::DeviceStatusEvent> {
  static corvyn::Result<qxv_fido_core::DeviceStatusEvent> decode(const Json& value);
};
template <>
struct ReplyDecoder<qxv_fido_core::DeviceInfoDto> {
  static corvyn::Result<qxv_fido_core::DeviceInfoDto> decode(const Json& value);
};

// The records of the key-settings, playground, health-check, backup and developer requests.
template <>
struct ReplyDecoder<qxv_fido_core::PasskeyMetadataDto> {
  static corvyn::Result<qxv_fido_core::PasskeyMetadataDto> decode(const Json& value);
};
template <>
struct ReplyDecoder<qxv_fido_core::PasskeyEntryDto> {
  static corvyn::Result<qxv_fido_core::PasskeyEntryDto> decode(const Json& value);
};
template <>
struct ReplyDecoder<qxv_fido_core::BioSensorInfoDto> {
  static corvyn::Result<qxv_fido_core::BioSensorInfoDto> decode(const Json& value);
};
template <>
struct ReplyDecoder<qxv_fido_core::FingerprintEntryDto> {
  static corvyn::Result<qxv_fido_core::FingerprintEntryDto> decode(const Json& value);
};
template <>
struct ReplyDecoder<qxv_fido_core::CtapCommandResponse> {
  static corvyn::Result<qxv_fido_core::CtapCommandResponse> decode(const Json& value);
};
template <>
struct ReplyDecoder<qxv_fido_core::PlaygroundRegisterResult> {
  static corvyn::Result<qxv_fido_core::PlaygroundRegisterResult> decode(const Json& value);
};
template <>
struct ReplyDecoder<qxv_fido_core::PlaygroundAuthenticateResult> {
  static corvyn::Result<qxv_fido_core::PlaygroundAuthenticateResult> decode(const Json& value);
};
template <>
struct ReplyDecoder<qxv_fido_core::HealthCheckReportDto> {
  static corvyn::Result<qxv_fido_core::HealthCheckReportDto> decode(const Json& value);
};
template <>
struct ReplyDecoder<qxv_fido_core::BackupKeyMaterial> {
  static corvyn::Result<qxv_fido_core::BackupKeyMaterial> decode(const Json& value);
};
// Exactly 32 bytes (the secret of recoverHmacSecretForRestore).
template <>
struct ReplyDecoder<std::array<std::uint8_t, 32>> {
  static corvyn::Result<std::array<std::uint8_t, 32>> decode(const Json& value);
};

}  // namespace corvyn_key_manager_lib::device
