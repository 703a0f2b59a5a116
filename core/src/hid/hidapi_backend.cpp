// HidBackend over hidapi (hidraw on Linux, IOKit on macOS).
#include <hidapi/hidapi.h>

#include <cwchar>
#include <mutex>

#include "qxv_fido_core/hid/hid_backend.h"

namespace qxv_fido_core::hid {
namespace {

using corvyn::make_error;
using corvyn::Result;

// Converts to the multibyte encoding of the current C locale in two passes, one to measure and one
// to write. Null gives an empty string, which matters because hidapi leaves strings a device does
// not report null.
std::string narrow(const wchar_t* text) {
  if (text == nullptr) return {};
  std::mbstate_t state{};
  const wchar_t* src = text;
  std::size_t length = std::wcsrtombs(nullptr, &src, 0, &state);
  if (length == static_cast<std::size_t>(-1)) {
    // Not representable in the current locale: keep the ASCII part.
    std::string ascii;
    // One character that the locale cannot encode sends the whole text here: "Clé" becomes "Cl?".
    for (const wchar_t* p = text; *p != 0; ++p) ascii.push_back(*p < 0x80 ? static_cast<char>(*p) : '?');
    return ascii;
  }
  std::string out(length, '\0');
  src = text;
  state = std::mbstate_t{};
  // Exactly `length` bytes are allowed, so wcsrtombs stops before writing its terminator;
  // std::string keeps its own.
  std::wcsrtombs(out.data(), &src, length, &state);
  return out;
}

std::string hid_error_text(hid_device* device) {
  const wchar_t* text = hid_error(device);
  std::string out = narrow(text);
  return out.empty() ? std::string("unknown HID error") : out;
}

// The outcome of the single hid_init is kept: after a failure each later call reports an error and
// initialisation is not tried again.
Result<void> ensure_hid_init() {
  static std::once_flag once;
  static int status = 0;
  std::call_once(once, [] { status = hid_init(); });
  if (status != 0) return make_error(hid_error_text(nullptr));
  return {};
}

// Sole owner of the hid_device. The destructor closes it, so a copy would close the same handle
// twice; the handle must not be null.
class HidapiConnection : public HidConnection {
 public:
  explicit HidapiConnection(hid_device* device) : device_(device) {}
  ~HidapiConnection() override { hid_close(device_); }
  HidapiConnection(const HidapiConnection&) = delete;
  HidapiConnection& operator=(const HidapiConnection&) = delete;

  Result<std::size_t> write(std::span<const std::uint8_t> report) override {
    int n = hid_write(device_, report.data(), report.size());
    if (n < 0) return make_error(hid_error_text(device_));
    return static_cast<std::size_t>(n);
  }

  // hid_read_timeout returns 0 when the time runs out, so a time-out reaches the caller as a
  // successful read of 0 bytes, not as an error. A negative timeout_ms makes hidapi wait without
  // limit.
  Result<std::size_t> read(std::span<std::uint8_t> buffer, int timeout_ms) override {
    int n = hid_read_timeout(device_, buffer.data(), buffer.size(), timeout_ms);
    if (n < 0) return make_error(hid_error_text(device_));
    return static_cast<std::size_t>(n);
  }

 private:
  hid_device* device_;
};

class HidapiBackend : public HidBackend {
 public:
  Result<std::vector<HidDeviceRecord>> enumerate() override {
    if (auto init = ensure_hid_init(); !init) return make_error(init.error());
    std::vector<HidDeviceRecord> records;
    // Vendor 0 and product 0 are hidapi's wildcards, so devices of other kinds are listed too and
    // callers have to filter by usage page and usage.
    hid_device_info* list = hid_enumerate(0, 0);
    for (hid_device_info* info = list; info != nullptr; info = info->next) {
      HidDeviceRecord record;
      // Constructing a std::string from a null pointer is undefined, hence the test.
      record.path = info->path != nullptr ? info->path : "";
      record.vendor_id = info->vendor_id;
      record.product_id = info->product_id;
      record.usage_page = info->usage_page;
      record.usage = info->usage;
      record.product_name = narrow(info->product_string);
      record.manufacturer = narrow(info->manufacturer_string);
      record.serial_number = narrow(info->serial_number);
      records.push_back(std::move(record));
    }
    // The records hold copies of the strings by now, so nothing in them points into the freed
    // list.
    hid_free_enumeration(list);
    return records;
  }

  Result<std::unique_ptr<HidConnection>> open(const std::string& path) override {
    if (auto init = ensure_hid_init(); !init) return make_error(init.error());
    hid_device* device = hid_open_path(path.c_str());
    // A failed open leaves no handle to ask, so the text comes from hidapi's global error,
    // selected by null.
    if (device == nullptr) return make_error(hid_error_text(nullptr));
    return std::unique_ptr<HidConnection>(std::make_unique<HidapiConnection>(device));
  }
};

}  // namespace

std::shared_ptr<HidBackend> make_hidapi_backend() { return std::make_shared<HidapiBackend>(); }

}  // namespace qxv_fido_core::hid
