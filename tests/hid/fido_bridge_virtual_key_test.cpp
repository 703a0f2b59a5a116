// The bridge against the virtual authenticator: the command bytes the key receives, and a touch that never
// comes.
#include <fido.h>
#include <fido/bio.h>
#include <fido/credman.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "hid/fido_bridge.h"
#include "model/library_error.h"
#include "virtual_key/ctaphid_test_client.h"
#include "virtual_key/virtual_bus.h"

namespace qxv_fido_core::hid {
namespace {

constexpr std::uint8_t kCtapHidCancel = 0x11;
constexpr std::uint8_t kCtapMakeCredential = 0x01;
constexpr std::uint8_t kCtapKeepaliveCancel = 0x2D;

class FidoBridgeOnVirtualKey : public ::testing::Test {
 protected:
  void SetUp() override {
    bus_ = std::make_shared<virtual_key::VirtualBus>();
    set_hid_backend(bus_);
  }
  void TearDown() override {
    for (const auto& key : bus_->keys()) bus_->unplug(key);
    set_hid_backend(nullptr);
  }
  std::shared_ptr<virtual_key::VirtualKey> plug(const std::string& profile) {
    auto key = bus_->plug(profile);
    EXPECT_TRUE(key.ok()) << (key.ok() ? "" : key.error());
    return key.ok() ? *key : nullptr;
  }
  std::shared_ptr<virtual_key::VirtualBus> bus_;
};

TEST_F(FidoBridgeOnVirtualKey, TheKeyReceivesTheCommandBytesOfTheSwitches) {
  auto key = plug("bio");
  ASSERT_NE(key, nullptr);
  for (bool on : {true, false}) {
    SCOPED_TRACE(on ? "switches on" : "switches off");
    FidoBridgeOptions options;
    options.preview = {on, on};
    auto device = open_fido_bridge(key->path(), options);
    ASSERT_TRUE(device.ok()) << device.error();
    key->clear_command_log();

    fido_bio_info_t* info = fido_bio_info_new();
    fido_bio_dev_get_info(device->get(), info);  // the reply does not matter here, the request does
    fido_bio_info_free(&info);
    fido_credman_metadata_t* metadata = fido_credman_metadata_new();
    fido_credman_get_dev_metadata(device->get(), metadata, virtual_key::kVirtualKeyPin);
    fido_credman_metadata_free(&metadata);

    EXPECT_EQ(key->count_commands(on ? kCtapBioEnrollmentPreview : kCtapBioEnrollment), 1u);
    EXPECT_EQ(key->count_commands(on ? kCtapBioEnrollment : kCtapBioEnrollmentPreview), 0u);
    EXPECT_EQ(key->count_commands(on ? kCtapCredentialManagementPreview : kCtapCredentialManagement), 1u);
    EXPECT_EQ(key->count_commands(on ? kCtapCredentialManagement : kCtapCredentialManagementPreview), 0u);
  }
}

// The last CBOR reply is kept whole: a getInfo reply spans continuation packets, and the keep-alives sent
// before it are not part of it.
TEST_F(FidoBridgeOnVirtualKey, KeepsTheLastCborReplyWhole) {
  auto key = plug("bio");
  ASSERT_NE(key, nullptr);
  virtual_key::Bytes expected;
  {
    auto connection = hid_backend().open(key->path());
    ASSERT_TRUE(connection.ok()) << connection.error();
    virtual_key::CtaphidTestClient client(std::move(connection).value());
    ASSERT_TRUE(client.init().ok());
    const std::uint8_t get_info[] = {0x04};
    auto reply = client.transact(0x10, get_info);
    ASSERT_TRUE(reply.ok()) << reply.error();
    expected = reply->payload;
  }
  ASSERT_GT(expected.size(), 57u);

  auto device = open_fido_bridge(key->path());
  ASSERT_TRUE(device.ok()) << device.error();
  key->set_processing_delay(std::chrono::milliseconds(250));
  fido_cbor_info_t* info = fido_cbor_info_new();
  ASSERT_EQ(fido_dev_get_cbor_info(device->get(), info), FIDO_OK);
  fido_cbor_info_free(&info);
  EXPECT_EQ(device->last_cbor_reply(), expected);
}

// The key sends keep-alives while it waits for a touch that never comes: the call ends with its budget, the
// key is told to stop waiting, and the next call on the same device is answered at once.
TEST_F(FidoBridgeOnVirtualKey, AnUnansweredTouchEndsWithTheTimeoutAndLeavesTheKeyFree) {
  auto key = plug("fido2");
  ASSERT_NE(key, nullptr);
  key->set_user(virtual_key::UserScript::never());
  FidoBridgeOptions options;
  options.timeout_ms = 400;
  auto device = open_fido_bridge(key->path(), options);
  ASSERT_TRUE(device.ok()) << device.error();

  fido_cred_t* cred = fido_cred_new();
  const unsigned char client_data_hash[32] = {1};
  const unsigned char user_id[4] = {1, 2, 3, 4};
  ASSERT_EQ(fido_cred_set_type(cred, COSE_ES256), FIDO_OK);
  ASSERT_EQ(fido_cred_set_clientdata_hash(cred, client_data_hash, sizeof client_data_hash), FIDO_OK);
  ASSERT_EQ(fido_cred_set_rp(cred, "bridge.example", "Bridge"), FIDO_OK);
  ASSERT_EQ(fido_cred_set_user(cred, user_id, sizeof user_id, "user", nullptr, nullptr), FIDO_OK);
  const auto start = std::chrono::steady_clock::now();
  const int result = fido_dev_make_cred(device->get(), cred, nullptr);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  fido_cred_free(&cred);

  EXPECT_EQ(result, FIDO_ERR_RX);
  EXPECT_EQ(fido::library_error_text(result), "キーからの応答がタイムアウトしました（0.4 秒）。");
  EXPECT_GE(elapsed, std::chrono::milliseconds(300));
  EXPECT_LT(elapsed, std::chrono::seconds(10));
  const auto log = key->command_log();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const auto& c) { return c.transport == kCtapHidCancel; }), 1);
  EXPECT_EQ(log.back().command, kCtapMakeCredential);
  EXPECT_EQ(log.back().status, kCtapKeepaliveCancel);

  fido_cbor_info_t* info = fido_cbor_info_new();
  EXPECT_EQ(fido_dev_get_cbor_info(device->get(), info), FIDO_OK);
  fido_cbor_info_free(&info);
}

// One packet of a getInfo reply is lost: the call fails as a time-out within the short budget of getInfo, and
// the next call succeeds.
TEST_F(FidoBridgeOnVirtualKey, ALostPacketOfGetInfoIsATimeOutOfTheQuickBudget) {
  auto key = plug("fido2");
  ASSERT_NE(key, nullptr);
  auto device = open_fido_bridge(key->path(), call_budget(kFidoQuickTimeoutMs));
  ASSERT_TRUE(device.ok()) << device.error();
  // A getInfo straight after the open is answered from the open's own: another request first, so this one
  // goes to the key.
  int retries = 0;
  ASSERT_EQ(fido_dev_get_retry_count(device->get(), &retries), FIDO_OK);
  key->inject(virtual_key::Fault::drop_continuations());

  fido_cbor_info_t* info = fido_cbor_info_new();
  const auto start = std::chrono::steady_clock::now();
  const int result = fido_dev_get_cbor_info(device->get(), info);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(result, FIDO_ERR_RX);
  EXPECT_EQ(fido::library_error_text(result), "キーからの応答がタイムアウトしました（5 秒）。");
  EXPECT_LT(elapsed, std::chrono::milliseconds(kFidoExchangesTimeoutMs));
  EXPECT_EQ(fido_dev_get_cbor_info(device->get(), info), FIDO_OK);
  fido_cbor_info_free(&info);
}

}  // namespace
}  // namespace qxv_fido_core::hid
