/*
 * Describes the selected key, first through libfido2 and, if that fails, over a raw CTAPHID
 * channel. The raw description is used only for a key that offers neither CBOR nor the
 * no-U2F-messages flag; otherwise the caller gets the library's error. The library handle has to
 * be closed before the raw open, which is why that path is a function of its own. Two smaller
 * queries probe for the missing CBOR capability and read the PIN counter, each on its own open.
 */
#include "operations/device_info.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "corvyn/hex.h"
#include "corvyn/uuid.h"
#include "transport/fido_key.h"
#include "transport/open_raw.h"
#include "transport/u2f.h"

namespace qxv_fido_core::fido {
namespace {

// The defaults stand for options the key leaves out: user presence is assumed, the rest are off.
// always_uv stays empty when absent, so callers can tell "not reported" from "reported false".
struct InfoOptions {
  bool client_pin = false;
  bool rk = false;
  bool up = true;
  bool uv = false;
  std::optional<bool> always_uv;
  bool authnr_cfg = false;
  bool set_min_pin_length = false;
  bool cred_mgmt = false;
  bool bio = false;  // any bio option present, whatever its value
};

InfoOptions read_options(const fido_cbor_info_t* info) {
  InfoOptions o;
  char** names = fido_cbor_info_options_name_ptr(info);
  const bool* values = fido_cbor_info_options_value_ptr(info);
  // Names and values are parallel arrays, and unknown names are skipped. A clientPin of false
  // means that a PIN is supported but not set, so client_pin says whether a PIN exists. A bio
  // option counts even when false, because that still shows a sensor without enrolments.
  for (std::size_t i = 0; i < fido_cbor_info_options_len(info); ++i) {
    const std::string_view name = names[i];
    const bool value = values[i];
    if (name == "clientPin") o.client_pin = value;
    else if (name == "rk") o.rk = value;
    else if (name == "up") o.up = value;
    else if (name == "uv") o.uv = value;
    else if (name == "alwaysUv") o.always_uv = value;
    else if (name == "authnrCfg") o.authnr_cfg = value;
    else if (name == "setMinPINLength") o.set_min_pin_length = value;
    else if (name == "credMgmt" || name == "credentialMgmtPreview") o.cred_mgmt = value;
    else if (name == "bioEnroll" || name == "uvBioEnroll" || name == "userVerificationMgmtPreview") o.bio = true;
  }
  return o;
}

// The strings belong to the info object, so they are copied to outlive it.
std::vector<std::string> info_texts(char** texts, std::size_t count) {
  return std::vector<std::string>(texts, texts + count);
}

std::string aaguid_text(const fido_cbor_info_t* info) {
  const std::size_t length = fido_cbor_info_aaguid_len(info);
  const unsigned char* bytes = fido_cbor_info_aaguid_ptr(info);
  // Only a 16-byte value fits the Uuid; any other length is shown as plain hex instead of being
  // copied.
  if (length == 16) {
    corvyn::Uuid uuid;
    std::memcpy(uuid.data(), bytes, 16);
    return corvyn::uuid_to_string(uuid);
  }
  return corvyn::hex_encode(std::span<const std::uint8_t>(bytes, length));
}

// Takes the library getter as a parameter so that both counters treat failure alike: no answer
// gives nullopt, while 0 stays a real count.
std::optional<std::int32_t> retries(int (*read)(fido_dev_t*, int*), fido_dev_t* device) {
  int count = 0;
  if (read(device, &count) != FIDO_OK) return std::nullopt;
  return count;
}

DeviceInfoDto describe_ctap2(const OpenedFidoKey& key, const fido_cbor_info_t* info) {
  const InfoOptions o = read_options(info);
  const auto versions = cbor_info_versions(info);
  const bool ctap21 = parse_fido_versions(versions);
  const std::uint64_t min_pin = fido_cbor_info_minpinlen(info);
  const std::uint64_t max_msg = fido_cbor_info_maxmsgsiz(info);
  // Either the version or the authnrCfg option is enough. This decides whether the assumed minimum
  // PIN length and the forced-change flag are filled in at all.
  const bool config_known = ctap21 || o.authnr_cfg;

  DeviceInfoDto dto;
  dto.connected = true;
  dto.product_name = display_name(key.target.product, key.target.vendor_id, key.target.product_id);
  dto.vid = key.target.vendor_id;
  dto.pid = key.target.product_id;
  dto.protocol = "ctap2";
  dto.supports_ctap2 = true;
  dto.supports_u2f = std::find(versions.begin(), versions.end(), "U2F_V2") != versions.end();
  dto.versions = versions;
  dto.aaguid = aaguid_text(info);
  dto.has_pin = o.client_pin;
  dto.pin_retries = retries(fido_dev_get_retry_count, key.device.get());
  dto.uv_retries = retries(fido_dev_get_uv_retry_count, key.device.get());
  dto.supports_bio = o.bio || o.uv;
  dto.supports_cred_mgmt = o.cred_mgmt;
  dto.supports_resident_key = o.rk;
  dto.supports_user_presence = o.up;
  dto.supports_user_verification = o.uv;
  if (max_msg > 0) dto.max_msg_size = max_msg;
  dto.extensions = info_texts(fido_cbor_info_extensions_ptr(info), fido_cbor_info_extensions_len(info));
  // A reported minimum wins, and 0 means none was reported. Then 4 is assumed if config_known
  // holds; otherwise the field stays empty and the health check leaves out its minimum-length
  // item.
  if (min_pin != 0) {
    dto.min_pin_length = static_cast<std::uint32_t>(std::min<std::uint64_t>(min_pin, UINT32_MAX));
  } else if (config_known) {
    dto.min_pin_length = 4;
  }
  if (config_known) dto.force_pin_change = fido_cbor_info_new_pin_required(info);
  dto.always_uv = o.always_uv;
  dto.supports_authnr_cfg = config_known;
  // Uses the reported minimum, not the assumed 4: a CTAP 2.1 key reporting 6 passes without the
  // option, one reporting nothing does not.
  dto.supports_set_min_pin_length = o.set_min_pin_length || (ctap21 && min_pin != 0);
  return dto;
}

corvyn::Error get_info_failed(const std::string& detail) {
  return corvyn::make_error(fmt::format("キー情報 (getInfo) の取得に失敗しました: {}", detail));
}

// The CTAP2 description, or the error text the fallback answers with when it cannot do better.
corvyn::Result<DeviceInfoDto> describe_through_library() {
  hid::OpenFailure failure;
  auto key = open_fido_device(hid::call_budget(hid::kFidoQuickTimeoutMs), &failure);
  // The open's own getInfo timing out is this path's getInfo failing.
  if (!key && failure.get_info_timed_out) return get_info_failed(*failure.get_info_timed_out);
  if (!key) return corvyn::make_error(key.error());
  // The open may already have fetched the info; it is asked for again only when absent.
  if (!key->info) {
    auto info = read_cbor_info(key->device.get());
    if (!info) return get_info_failed(info.error());
    key->info = std::move(info).value();
  }
  return describe_ctap2(*key, key->info.get());
}  // the key and HID_LOCK are released here, before any raw open

}  // namespace

corvyn::Result<DeviceInfoDto> get_device_info() {
  auto described = describe_through_library();
  if (described) return described;
  // Kept because it explains more than a failed raw open would, and both early returns below
  // answer with it.
  const std::string library_error = described.error();

  auto channel = open_raw_device();
  if (!channel) return corvyn::make_error(library_error);
  if (channel->capabilities & (kCapabilityCbor | kCapabilityNmsg)) return corvyn::make_error(library_error);
  auto version = u2f_get_version(*channel);

  DeviceInfoDto dto;
  dto.connected = true;
  dto.product_name = channel->display_name;
  dto.vid = channel->vendor_id;
  dto.pid = channel->product_id;
  dto.protocol = "u2f";
  dto.supports_ctap2 = false;
  // A failed version request is no error here: the key is still described, with supports_u2f false
  // and no versions.
  dto.supports_u2f = version.ok();
  if (version) {
    dto.u2f_version = *version;
    dto.versions = {*version};
  }
  dto.ctaphid_protocol_version = channel->protocol_version;
  dto.device_version = channel->device_version;
  dto.capability_flags = channel->capabilities;
  dto.supports_user_presence = true;
  return dto;
}

corvyn::Result<bool> probe_is_u2f_only() {
  auto channel = open_raw_device();
  if (!channel) return corvyn::make_error(channel.error());
  // Looks at the CBOR bit alone, unlike get_device_info, which also tests the NMSG bit.
  return (channel->capabilities & kCapabilityCbor) == 0;
}

corvyn::Result<std::optional<std::int32_t>> get_pin_retries() {
  auto key = open_fido_device(hid::call_budget(hid::kFidoQuickTimeoutMs));
  if (!key) return corvyn::make_error(key.error());
  return retries(fido_dev_get_retry_count, key->device.get());
}

}  // namespace qxv_fido_core::fido
