#pragma once
// The seam between the core and USB HID: the product uses hidapi (hidraw on Linux, IOKit on macOS); tests
// and the browser-test build plug in a virtual bus of software keys. Raw CTAPHID framing and libfido2 both
// run over the same HidConnection, so there is one path namespace and one HID_LOCK.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "corvyn/result.h"

namespace qxv_fido_core::hid {

inline constexpr std::uint16_t kFidoUsagePage = 0xF1D0;
inline constexpr std::size_t kReportSize = 64;         // one CTAPHID packet
inline constexpr std::size_t kOutputReportSize = 65;   // report id 0 + packet

// One HID device as enumeration reports it.
struct HidDeviceRecord {
  std::string path;  // raw path bytes; may be invalid UTF-8 on odd platforms
  std::uint16_t vendor_id = 0;
  std::uint16_t product_id = 0;
  std::uint16_t usage_page = 0;
  std::uint16_t usage = 0;
  std::string product_name;  // empty when the device reports none
  std::string manufacturer;
  std::string serial_number;
};

// An open device. Not shared between threads: its owner holds HID_LOCK while using it.
class HidConnection {
 public:
  virtual ~HidConnection() = default;
  // Writes one output report: byte 0 is the report id (0), bytes 1..64 the packet. Returns bytes written.
  virtual corvyn::Result<std::size_t> write(std::span<const std::uint8_t> report) = 0;
  // Reads one input report into `buffer`, waiting at most `timeout_ms` (0: do not wait).
  // Returns the number of bytes read, 0 when nothing arrived in time. Whether the report id byte comes
  // first depends on the platform, as with hidapi.
  virtual corvyn::Result<std::size_t> read(std::span<std::uint8_t> buffer, int timeout_ms) = 0;
};

class HidBackend {
 public:
  virtual ~HidBackend() = default;
  // Every HID device present (all usage pages). An empty list on a machine without devices.
  virtual corvyn::Result<std::vector<HidDeviceRecord>> enumerate() = 0;
  // Opens the device at `path`.
  virtual corvyn::Result<std::unique_ptr<HidConnection>> open(const std::string& path) = 0;
};

// The process-wide backend: hidapi unless another was installed (tests, the browser-test build).
HidBackend& hid_backend();
std::shared_ptr<HidBackend> shared_hid_backend();
// Installs `backend` process-wide; nullptr restores hidapi.
void set_hid_backend(std::shared_ptr<HidBackend> backend);

// The hidapi implementation.
std::shared_ptr<HidBackend> make_hidapi_backend();

}  // namespace qxv_fido_core::hid
