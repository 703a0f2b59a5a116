#pragma once
// A key opened raw: the HID connection on which the core speaks its own CTAPHID framing, with HID_LOCK
// held for as long as the channel lives. Dropping it closes the device first, then releases the lock.
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "qxv_fido_core/hid/hid_backend.h"

namespace qxv_fido_core::fido {

using ChannelId = std::array<std::uint8_t, 4>;
inline constexpr ChannelId kBroadcastChannel{0xFF, 0xFF, 0xFF, 0xFF};

// Capability flags of CTAPHID_INIT.
inline constexpr std::uint8_t kCapabilityWink = 0x01;
inline constexpr std::uint8_t kCapabilityCbor = 0x04;  // speaks CTAP2
inline constexpr std::uint8_t kCapabilityNmsg = 0x08;  // takes no CTAPHID_MSG, so no U2F

struct RawKeyChannel {
  std::unique_lock<std::mutex> hid_lock;  // declared first: released after the device is closed
  std::unique_ptr<hid::HidConnection> device;
  std::uint16_t vendor_id = 0;
  std::uint16_t product_id = 0;
  std::string display_name;
  ChannelId cid = kBroadcastChannel;  // as CTAPHID_INIT handed it out, bytes in received order
  std::string device_version;         // "major.minor.build"
  std::uint8_t protocol_version = 0;
  std::uint8_t capabilities = 0;
};

}  // namespace qxv_fido_core::fido
