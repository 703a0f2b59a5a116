#include "operations/pin_settings.h"

#include <fido.h>
#include <fido/config.h>
#include <fmt/format.h>

#include <functional>

#include "model/ctap_status.h"
#include "model/library_error.h"
#include "model/pin.h"
#include "operations/make_credential.h"
#include "transport/fido_key.h"
#include "transport/open_raw.h"

namespace qxv_fido_core::fido {
namespace {

constexpr std::string_view kSetPinFailed = "PIN の新規設定に失敗しました: {}";
constexpr std::string_view kChangePinFailed = "PIN の変更に失敗しました: {}";
constexpr std::string_view kSetMinPinLengthFailed = "最小PIN長の設定に失敗しました: {}";
constexpr std::string_view kForceChangePinFailed = "次回PIN変更の強制設定に失敗しました: {}";
constexpr std::string_view kToggleAlwaysUvFailed = "常時UV設定の切り替えに失敗しました: {}";

constexpr std::uint8_t kAuthenticatorConfig = 0x0D;
constexpr std::uint8_t kSubCommandSetMinPinLength = 0x03;

// One libfido2 call on the freshly opened key, with the budget of exchanges that wait for no touch. Open
// failures pass unchanged; the library's failure is the detail of `failure`. With `pin_for_check`, a key
// that demands a PIN change refuses before anything is sent.
corvyn::Result<void> with_library(std::string_view failure, const std::optional<std::string>& pin_for_check,
                                  const std::function<int(fido_dev_t*)>& call) {
  auto key = open_fido_device(hid::call_budget(hid::kFidoExchangesTimeoutMs));
  if (!key) return corvyn::make_error(key.error());
  if (pin_for_check) {
    if (auto refused = check_force_pin_change(key->force_pin_change, pin_for_check); !refused) {
      return corvyn::make_error(refused.error());
    }
  }
  if (int r = call(key->device.get()); r != FIDO_OK) {
    return corvyn::make_error(fmt::format(fmt::runtime(failure), library_error_text(r)));
  }
  return {};
}

corvyn::Result<void> set_min_pin_length_raw(std::uint8_t min_length) {
  std::uint8_t status = 0;
  {
    auto channel = open_raw_device();
    if (!channel) return corvyn::make_error(channel.error());
    auto reply = ctap2_send_cbor(*channel, encode_set_min_pin_length(min_length));
    if (!reply) return corvyn::make_error(fmt::format(fmt::runtime(kSetMinPinLengthFailed), reply.error()));
    status = reply->front();
  }  // the channel and HID_LOCK are released before the answer is judged
  if (status != 0x00) {
    return corvyn::make_error(fmt::format(fmt::runtime(kSetMinPinLengthFailed), status_error_text(status)));
  }
  return {};
}

}  // namespace

Bytes encode_set_min_pin_length(std::uint8_t min_length) {
  // {1: setMinPINLength, 2: {1: minLength}}; an unsigned integer from 24 on takes the one-byte extension.
  Bytes message{kAuthenticatorConfig, 0xA2, 0x01, kSubCommandSetMinPinLength, 0x02, 0xA1, 0x01};
  if (min_length >= 24) message.push_back(0x18);
  message.push_back(min_length);
  return message;
}

corvyn::Result<void> set_pin(const std::string& pin) {
  return with_library(kSetPinFailed, std::nullopt,
                      [&](fido_dev_t* device) { return fido_dev_set_pin(device, pin.c_str(), nullptr); });
}

corvyn::Result<void> change_pin(const std::string& current_pin, const std::string& new_pin) {
  return with_library(kChangePinFailed, std::nullopt, [&](fido_dev_t* device) {
    return fido_dev_set_pin(device, new_pin.c_str(), current_pin.c_str());
  });
}

corvyn::Result<void> set_min_pin_length(const std::optional<std::string>& pin, std::uint8_t min_length) {
  if (!pin_present(pin)) return set_min_pin_length_raw(min_length);
  return with_library(kSetMinPinLengthFailed, pin,
                      [&](fido_dev_t* device) { return fido_dev_set_pin_minlen(device, min_length, pin->c_str()); });
}

// The PIN of these two is always handed to the library as given, also when empty or blank: whatever the
// library or the key answers is the request's failure.
corvyn::Result<void> force_change_pin(const std::string& pin) {
  return with_library(kForceChangePinFailed, pin,
                      [&](fido_dev_t* device) { return fido_dev_force_pin_change(device, pin.c_str()); });
}

corvyn::Result<void> toggle_always_uv(const std::string& pin) {
  return with_library(kToggleAlwaysUvFailed, pin,
                      [&](fido_dev_t* device) { return fido_dev_toggle_always_uv(device, pin.c_str()); });
}

}  // namespace qxv_fido_core::fido
