#pragma once
// A HidBackend of software keys: tests plug, unplug and re-plug VirtualKeys; the core enumerates and opens
// them as it would hidraw devices. A re-plug gets a new path unless asked to keep the old one.
//
// Typical use:
//   auto bus = std::make_shared<VirtualBus>();
//   qxv_fido_core::hid::set_hid_backend(bus);
//   auto key = *bus->plug("fido2-pin");           // PIN kVirtualKeyPin
//   key->queue_user(UserScript::touch_after(3));  // the next touch wait sees three keep-alives first
//   key->inject(Fault::drop(1));                  // the next reply loses its first continuation packet
//   ... run the code under test ...
//   EXPECT_EQ(key->count_commands(0x06), 0u);     // no clientPIN was sent
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "qxv_fido_core/hid/hid_backend.h"
#include "virtual_key/virtual_key.h"

namespace virtual_key {

class VirtualBus : public qxv_fido_core::hid::HidBackend {
 public:
  // Plugs `key` in; returns its path (/dev/hidraw-virtual-N).
  std::string plug(std::shared_ptr<VirtualKey> key);
  // Plugs in a new key of the named profile.
  corvyn::Result<std::shared_ptr<VirtualKey>> plug(const std::string& profile_name);
  void unplug(const std::shared_ptr<VirtualKey>& key);
  // The key most recently unplugged through unplug() (null when none, or when it is plugged again).
  std::shared_ptr<VirtualKey> last_unplugged() const;
  // Unplugs and plugs again (a power cycle); a new path unless `keep_path`.
  std::string replug(const std::shared_ptr<VirtualKey>& key, bool keep_path = false);
  // A HID device that is not a security key (a keyboard, say), listed by enumerate and never opened.
  void add_other_device(qxv_fido_core::hid::HidDeviceRecord record);
  // The next `count` opens of `key` fail (as a key that is still settling after being plugged in can).
  void fail_next_opens(const std::shared_ptr<VirtualKey>& key, int count);
  int open_attempts(const std::shared_ptr<VirtualKey>& key) const;
  std::vector<std::shared_ptr<VirtualKey>> keys() const;
  // Connections opened from now on deliver 65-byte reads with a leading report id 0 (as some platforms'
  // HID layers do) instead of the bare 64-byte packet.
  void set_reads_with_report_id(bool on);

  corvyn::Result<std::vector<qxv_fido_core::hid::HidDeviceRecord>> enumerate() override;
  corvyn::Result<std::unique_ptr<qxv_fido_core::hid::HidConnection>> open(const std::string& path) override;

 private:
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<VirtualKey>> keys_;
  std::weak_ptr<VirtualKey> last_unplugged_;
  std::vector<qxv_fido_core::hid::HidDeviceRecord> others_;
  std::map<const VirtualKey*, int> failing_opens_;
  std::map<const VirtualKey*, int> open_attempts_;
  int next_index_ = 0;
  bool reads_with_report_id_ = false;
};

}  // namespace virtual_key
