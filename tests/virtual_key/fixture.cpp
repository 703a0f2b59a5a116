#include "fixture.h"

#include "qxv_fido_core/hid/hid_backend.h"

namespace virtual_key::testing {
namespace hid = qxv_fido_core::hid;

namespace {

void* io_open(const char* path) {
  auto connection = hid::hid_backend().open(path);
  if (!connection) return nullptr;
  return connection->release();
}

void io_close(void* handle) { delete static_cast<hid::HidConnection*>(handle); }

int io_read(void* handle, unsigned char* buf, size_t len, int ms) {
  auto n = static_cast<hid::HidConnection*>(handle)->read(std::span(buf, len), ms);
  return n ? static_cast<int>(*n) : -1;
}

int io_write(void* handle, const unsigned char* buf, size_t len) {
  auto n = static_cast<hid::HidConnection*>(handle)->write(std::span(buf, len));
  return n ? static_cast<int>(*n) : -1;
}

}  // namespace

const fido_dev_io_t& hid_backend_fido_io() {
  static const fido_dev_io_t io{io_open, io_close, io_read, io_write};
  return io;
}

void VirtualBusTest::SetUp() {
  fido_init(0);
  bus_ = std::make_shared<VirtualBus>();
  hid::set_hid_backend(bus_);
}

void VirtualBusTest::TearDown() {
  for (fido_dev_t* dev : devices_) {
    fido_dev_close(dev);
    fido_dev_free(&dev);
  }
  devices_.clear();
  for (const auto& key : bus_->keys()) bus_->unplug(key);
  hid::set_hid_backend(nullptr);
}

std::shared_ptr<VirtualKey> VirtualBusTest::plug(const std::string& profile) {
  auto key = bus_->plug(profile);
  EXPECT_TRUE(key.ok()) << (key.ok() ? "" : key.error());
  return key.ok() ? *key : nullptr;
}

std::shared_ptr<VirtualKey> VirtualBusTest::plug(Profile profile) {
  auto key = std::make_shared<VirtualKey>(std::move(profile));
  bus_->plug(key);
  return key;
}

std::unique_ptr<CtaphidTestClient> VirtualBusTest::client(const std::shared_ptr<VirtualKey>& key, bool allocate) {
  auto connection = bus_->open(key->path());
  EXPECT_TRUE(connection.ok());
  if (!connection) return nullptr;
  auto c = std::make_unique<CtaphidTestClient>(std::move(*connection));
  if (allocate) {
    auto init = c->init();
    EXPECT_TRUE(init.ok()) << (init.ok() ? "" : init.error());
  }
  return c;
}

fido_dev_t* VirtualBusTest::fido(const std::shared_ptr<VirtualKey>& key) {
  fido_dev_t* dev = fido_dev_new();
  EXPECT_EQ(fido_dev_set_io_functions(dev, &hid_backend_fido_io()), FIDO_OK);
  EXPECT_EQ(fido_dev_set_timeout(dev, 5000), FIDO_OK);
  const int r = fido_dev_open(dev, key->path().c_str());
  EXPECT_EQ(r, FIDO_OK) << fido_strerr(r);
  if (r != FIDO_OK) {
    fido_dev_free(&dev);
    return nullptr;
  }
  devices_.push_back(dev);
  return dev;
}

}  // namespace virtual_key::testing
