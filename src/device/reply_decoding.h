#pragma once
// Decoding the core's JSON replies into the record each request expects. Members are found by their
// camelCase names, others ignored; a missing required member, a member of the wrong type or an integer
// out of range fails with the JSON reader's text ("missing field `deviceCount`").
#include <cstdint>
#include <optional>

#include "corvyn/json.h"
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

}  // namespace corvyn_key_manager_lib::device
