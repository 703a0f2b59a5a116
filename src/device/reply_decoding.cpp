/*
 * Turns the JSON replies of the core into typed values, one ReplyDecoder specialization for each
 * type; send_device_request picks one by its result type. Record decoders describe their members
 * as field readers that write into a local record, and finish returns either that record or the
 * error. Simple types go straight to a shared reader, and the list and record decoders build on
 * them.
 */
#include "device/reply_decoding.h"

#include "corvyn/json_read.h"
#include "device/decoding_fields.h"

namespace corvyn_key_manager_lib::device {

using corvyn::field;
using corvyn::Result;
using qxv_fido_core::Bytes;
using qxv_fido_core::ConnectedDeviceDto;
using qxv_fido_core::DeviceInfoDto;
using qxv_fido_core::DeviceStatusEvent;

using decoding::finish;
using decoding::optional_field;

Result<bool> ReplyDecoder<bool>::decode(const Json& value) { return corvyn::read_flag(value); }

// A request without a result must answer null. Any other value is an error, so an unexpected
// answer is not silently taken for success.
Result<Unit> ReplyDecoder<Unit>::decode(const Json& value) {
  if (!value.is_null()) return corvyn::make_error(corvyn::invalid_type(value, "unit"));
  return Unit{};
}

// Bytes travel as a list of numbers, each read as an 8-bit value: [1, 255] gives two bytes, while
// 256 does not fit.
Result<Bytes> ReplyDecoder<Bytes>::decode(const Json& value) { return corvyn::read_list<std::uint8_t>(value, corvyn::read_u8); }

Result<std::int32_t> ReplyDecoder<std::int32_t>::decode(const Json& value) { return corvyn::read_i32(value); }

// Also serves as the element reader for the device list in DeviceStatusEvent, so a change to its
// required members affects status polling too.
Result<ConnectedDeviceDto> ReplyDecoder<ConnectedDeviceDto>::decode(const Json& value) {
  ConnectedDeviceDto out;
  auto read = corvyn::read_record(value, "ConnectedDeviceDto",
                                  {field("id", true, out.id, corvyn::read_text),
                                   field("productName", true, out.product_name, corvyn::read_text),
                                   field("vid", true, out.vid, corvyn::read_u16),
                                   field("pid", true, out.pid, corvyn::read_u16)});
  return finish(std::move(read), std::move(out));
}

// deviceCount is read as sent and not compared with the length of `devices`. A missing
// selectedDeviceId becomes none, which the monitor compares like any other selection.
Result<DeviceStatusEvent> ReplyDecoder<DeviceStatusEvent>::decode(const Json& value) {
  DeviceStatusEvent out;
  auto devices = [](const Json& v) {
    return corvyn::read_list<ConnectedDeviceDto>(v, ReplyDecoder<ConnectedDeviceDto>::decode);
  };
  // serviceUnavailable may be left out (false) but not given as null.
  auto service_unavailable = field("serviceUnavailable", true, out.service_unavailable, corvyn::read_flag);
  auto read = corvyn::read_record(value, "DeviceStatusEvent",
                                  {field("connected", true, out.connected, corvyn::read_flag),
                                   field("deviceCount", true, out.device_count, corvyn::read_u64),
                                   optional_field("productName", out.product_name, corvyn::read_text),
                                   field("devices", true, out.devices, devices),
                                   optional_field("selectedDeviceId", out.selected_device_id, corvyn::read_text)});
  // serviceUnavailable is stored by hand because neither kind of list entry fits: a required field
  // would refuse its absence, and an optional one would let null through. Absent, it keeps the
  // record's initial value; null reaches read_flag and fails. Testing read.ok() first keeps an
  // earlier error from being replaced, and `out` must not be moved away before this step, as the
  // reader refers to it.
  if (read.ok() && value.contains("serviceUnavailable")) {
    if (auto failure = service_unavailable.store(value["serviceUnavailable"])) read = corvyn::make_error(*failure);
  }
  return finish(std::move(read), std::move(out));
}

// Members a key may not report are optional and stay none, so a caller can tell "not reported"
// from zero or false: a missing pinRetries is not 0 retries left, and a missing alwaysUv is not
// false. The others are required, and leaving out even one, such as hasPin, fails the whole
// record.
Result<DeviceInfoDto> ReplyDecoder<DeviceInfoDto>::decode(const Json& value) {
  DeviceInfoDto out;
  auto read = corvyn::read_record(
      value, "DeviceInfoDto",
      {field("connected", true, out.connected, corvyn::read_flag),
       field("productName", true, out.product_name, corvyn::read_text),
       field("vid", true, out.vid, corvyn::read_u16),
       field("pid", true, out.pid, corvyn::read_u16),
       field("protocol", true, out.protocol, corvyn::read_text),
       field("supportsCtap2", true, out.supports_ctap2, corvyn::read_flag),
       field("supportsU2f", true, out.supports_u2f, corvyn::read_flag),
       optional_field("u2fVersion", out.u2f_version, corvyn::read_text),
       optional_field("ctaphidProtocolVersion", out.ctaphid_protocol_version, corvyn::read_u8),
       optional_field("deviceVersion", out.device_version, corvyn::read_text),
       optional_field("capabilityFlags", out.capability_flags, corvyn::read_u8),
       field("versions", true, out.versions, corvyn::read_text_list),
       field("aaguid", true, out.aaguid, corvyn::read_text),
       field("hasPin", true, out.has_pin, corvyn::read_flag),
       optional_field("pinRetries", out.pin_retries, corvyn::read_i32),
       optional_field("uvRetries", out.uv_retries, corvyn::read_i32),
       field("supportsBio", true, out.supports_bio, corvyn::read_flag),
       field("supportsCredMgmt", true, out.supports_cred_mgmt, corvyn::read_flag),
       field("supportsResidentKey", true, out.supports_resident_key, corvyn::read_flag),
       field("supportsUserPresence", true, out.supports_user_presence, corvyn::read_flag),
       field("supportsUserVerification", true, out.supports_user_verification, corvyn::read_flag),
       optional_field("maxMsgSize", out.max_msg_size, corvyn::read_u64),
       field("extensions", true, out.extensions, corvyn::read_text_list),
       optional_field("minPinLength", out.min_pin_length, corvyn::read_u32),
       optional_field("forcePinChange", out.force_pin_change, corvyn::read_flag),
       optional_field("alwaysUv", out.always_uv, corvyn::read_flag),
       field("supportsAuthnrCfg", true, out.supports_authnr_cfg, corvyn::read_flag),
       field("supportsSetMinPinLength", true, out.supports_set_min_pin_length, corvyn::read_flag)});
  return finish(std::move(read), std::move(out));
}

}  // namespace corvyn_key_manager_lib::device
