#pragma once
// HID backends for tests that hand another backend's reports through while they watch, alter or hold back
// some of them. A test derives its connection from PassThroughConnection, overrides write or read, and
// installs a PassThroughBackend that wraps every connection opened in it:
//   hid::set_hid_backend(std::make_shared<PassThroughBackend>(bus, [](auto opened) {
//     return std::make_unique<SilentAfterConfig>(std::move(opened));
//   }));
// State a wrapping connection keeps is that connection's own; state the wrapping function captures is shared
// by every connection.
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "qxv_fido_core/hid/hid_backend.h"

namespace virtual_key {

// One connection whose reports go to and come from the opened one unchanged, unless a subclass says otherwise.
class PassThroughConnection : public qxv_fido_core::hid::HidConnection {
 public:
  explicit PassThroughConnection(std::unique_ptr<qxv_fido_core::hid::HidConnection> opened)
      : opened_(std::move(opened)) {}
  corvyn::Result<std::size_t> write(std::span<const std::uint8_t> report) override { return opened_->write(report); }
  corvyn::Result<std::size_t> read(std::span<std::uint8_t> buffer, int timeout_ms) override {
    return opened_->read(buffer, timeout_ms);
  }

 private:
  std::unique_ptr<qxv_fido_core::hid::HidConnection> opened_;
};

// The inner backend's devices, each connection opened on them handed to `wrap`, whose result the caller gets.
class PassThroughBackend : public qxv_fido_core::hid::HidBackend {
 public:
  using Connection = std::unique_ptr<qxv_fido_core::hid::HidConnection>;
  using Wrap = std::function<Connection(Connection opened)>;

  PassThroughBackend(std::shared_ptr<qxv_fido_core::hid::HidBackend> inner, Wrap wrap)
      : inner_(std::move(inner)), wrap_(std::move(wrap)) {}
  corvyn::Result<std::vector<qxv_fido_core::hid::HidDeviceRecord>> enumerate() override {
    return inner_->enumerate();
  }
  corvyn::Result<Connection> open(const std::string& path) override {
    auto opened = inner_->open(path);
    if (!opened) return opened;
    return wrap_(std::move(*opened));
  }

 private:
  std::shared_ptr<qxv_fido_core::hid::HidBackend> inner_;
  Wrap wrap_;
};

// Whether the output report (report id first) starts a CTAPHID_CBOR message carrying the CTAP `command`.
inline bool starts_cbor_command(std::span<const std::uint8_t> report, std::uint8_t command) {
  // Report id, channel (4), CTAPHID_CBOR, length (2), CTAP command.
  return report.size() > 8 && report[5] == 0x90 && report[8] == command;
}

}  // namespace virtual_key
