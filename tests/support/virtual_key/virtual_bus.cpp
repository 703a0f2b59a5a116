/*
 * Plays the system's HID layer: keys and other devices are kept in lists, enumerate turns them
 * into device records and open returns a connection to a key's port. Writes go from the connection
 * to VirtualKey::receive, and replies come back through the port's queue. mutex_ guards the lists,
 * counters and settings and is not recursive, so a method that calls another locking method must
 * do so unlocked. Keys stay in keys_ after an unplug and are recognised as absent by their empty
 * path.
 */
#include "virtual_key/virtual_bus.h"

#include <algorithm>

#include "virtual_key/ctaphid.h"
#include "virtual_key/virtual_port.h"

namespace virtual_key {

namespace hid = qxv_fido_core::hid;

// An open handle on a virtual key: writes go to the key's inbox, reads come from this handle's queue.
class VirtualConnection : public hid::HidConnection {
 public:
  VirtualConnection(std::shared_ptr<VirtualKey> key, std::shared_ptr<VirtualPort> port, bool with_report_id)
      : key_(std::move(key)), port_(std::move(port)), with_report_id_(with_report_id) {}
  ~VirtualConnection() override { key_->close_port(port_); }

  corvyn::Result<std::size_t> write(std::span<const std::uint8_t> report) override {
    if (report.size() != hid::kOutputReportSize || report[0] != 0)
      return corvyn::make_error("virtual key: an output report is 65 bytes starting with report id 0");
    // Drops the report id. The generation lets the key refuse a handle opened before an unplug,
    // even when the key is back on the same path.
    auto sent = key_->receive(port_->generation(), report.subspan(1));
    if (!sent) return corvyn::make_error(sent.error());
    return report.size();
  }

  corvyn::Result<std::size_t> read(std::span<std::uint8_t> buffer, int timeout_ms) override {
    std::fill(buffer.begin(), buffer.end(), 0);
    if (!with_report_id_ || buffer.empty()) return port_->read(buffer, timeout_ms);
    auto n = port_->read(buffer.subspan(1), timeout_ms);  // byte 0 stays report id 0
    // An empty read stays 0; a 64-byte packet becomes 65 with the report id.
    if (!n || *n == 0) return n;
    return *n + 1;
  }

 private:
  std::shared_ptr<VirtualKey> key_;
  std::shared_ptr<VirtualPort> port_;
  bool with_report_id_;
};

std::string VirtualBus::plug(std::shared_ptr<VirtualKey> key) {
  std::lock_guard lock(mutex_);
  std::string path = "/dev/hidraw-virtual-" + std::to_string(next_index_++);
  key->attach(path);
  // A re-plugged key is already listed; a second entry would make enumerate report it twice.
  if (std::find(keys_.begin(), keys_.end(), key) == keys_.end()) keys_.push_back(std::move(key));
  return path;
}

corvyn::Result<std::shared_ptr<VirtualKey>> VirtualBus::plug(const std::string& profile_name) {
  auto key = make_virtual_key(profile_name);
  if (!key) return corvyn::make_error(key.error());
  plug(*key);
  return key;
}

void VirtualBus::unplug(const std::shared_ptr<VirtualKey>& key) {
  key->detach();
  std::lock_guard lock(mutex_);
  last_unplugged_ = key;
}

std::shared_ptr<VirtualKey> VirtualBus::last_unplugged() const {
  std::lock_guard lock(mutex_);
  auto key = last_unplugged_.lock();
  // Covers a key that came back through plug or replug, which do not clear the weak pointer.
  if (key && key->plugged()) return nullptr;
  return key;
}

std::string VirtualBus::replug(const std::shared_ptr<VirtualKey>& key, bool keep_path) {
  // Read first, since path() is empty once detached. A key already unplugged therefore gets a new
  // path even with keep_path.
  std::string old_path = key->path();
  key->detach();
  if (keep_path && !old_path.empty()) {
    key->attach(old_path);
    return old_path;
  }
  return plug(key);
}

void VirtualBus::add_other_device(hid::HidDeviceRecord record) {
  std::lock_guard lock(mutex_);
  others_.push_back(std::move(record));
}

void VirtualBus::set_reads_with_report_id(bool on) {
  std::lock_guard lock(mutex_);
  reads_with_report_id_ = on;
}

void VirtualBus::fail_next_opens(const std::shared_ptr<VirtualKey>& key, int count) {
  std::lock_guard lock(mutex_);
  failing_opens_[key.get()] = count;
}

int VirtualBus::open_attempts(const std::shared_ptr<VirtualKey>& key) const {
  std::lock_guard lock(mutex_);
  auto it = open_attempts_.find(key.get());
  return it == open_attempts_.end() ? 0 : it->second;
}

std::vector<std::shared_ptr<VirtualKey>> VirtualBus::keys() const {
  std::lock_guard lock(mutex_);
  return keys_;
}

corvyn::Result<std::vector<hid::HidDeviceRecord>> VirtualBus::enumerate() {
  std::lock_guard lock(mutex_);
  std::vector<hid::HidDeviceRecord> records = others_;
  for (const auto& key : keys_) {
    std::string path = key->path();
    if (path.empty()) continue;
    const Profile& p = key->profile();
    records.push_back({path, p.vendor_id, p.product_id, hid::kFidoUsagePage, 0x01, p.product_name, p.manufacturer,
                       p.serial_number});
  }
  return records;
}

corvyn::Result<std::unique_ptr<hid::HidConnection>> VirtualBus::open(const std::string& path) {
  std::shared_ptr<VirtualKey> key;
  bool with_report_id = false;
  {
    std::lock_guard lock(mutex_);
    with_report_id = reads_with_report_id_;
    // A detached key reports an empty path, so an empty request must not match it.
    for (const auto& k : keys_)
      if (!path.empty() && k->path() == path) key = k;
    if (!key) {
      // Other devices exist but cannot be opened, so they answer differently from an unknown path.
      for (const auto& o : others_)
        if (o.path == path) return corvyn::make_error("virtual bus: cannot open " + path + ": permission denied");
      return corvyn::make_error("virtual bus: no device at " + path);
    }
    // Counted before the busy check, so failed tries are included.
    ++open_attempts_[key.get()];
    if (int& failing = failing_opens_[key.get()]; failing > 0) {
      --failing;
      return corvyn::make_error("virtual bus: cannot open " + path + ": device busy");
    }
  }
  // Called without mutex_; the key may be unplugged by now, in which case the port is null.
  auto port = key->open_port();
  if (!port) return corvyn::make_error("virtual bus: no device at " + path);
  return std::unique_ptr<hid::HidConnection>(std::make_unique<VirtualConnection>(key, std::move(port), with_report_id));
}

}  // namespace virtual_key
