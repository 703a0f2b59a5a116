#include "hid/fido_bridge.h"

#include <fido.h>
#include <fido/bio.h>
#include <fido/credman.h>
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "hid/ctaphid_cancel.h"
#include "model/library_error.h"
#include "scripted_connection.h"

namespace qxv_fido_core::hid {
namespace {

using scripted::ConnectionLog;
using scripted::ConnectionScript;
using scripted::Packet;
using scripted::Reply;
using scripted::ScriptedConnection;
using scripted::wiredata_reply;

// The replies fido_dev_open needs: CTAPHID_INIT, then the getInfo libfido2 reads while opening.
std::deque<Reply> opening_replies() {
  return {wiredata_reply("WIREDATA_CTAP_INIT"), wiredata_reply("WIREDATA_CTAP_CBOR_INFO")};
}

// A clientPIN token reply for PIN protocol two (IV and one encrypted block pair): {2: 48 bytes}.
Reply pin_token_reply() {
  Packet packet(kReportSize, 0);
  packet[4] = 0x90;
  packet[6] = 53;  // status, map header, key, byte-string header (2), 48 bytes
  const std::uint8_t head[] = {0x00, 0xA1, 0x02, 0x58, 48};
  std::copy(std::begin(head), std::end(head), packet.begin() + 7);
  for (int i = 0; i < 48; ++i) packet[12 + i] = static_cast<std::uint8_t>(i);
  return {packet};
}

struct Opened {
  std::shared_ptr<ConnectionLog> log = std::make_shared<ConnectionLog>();
  corvyn::Result<FidoDevice> device = corvyn::make_error("not opened");
};

Opened open_scripted(ConnectionScript script, const FidoBridgeOptions& options = {}) {
  Opened opened;
  opened.device = open_fido_bridge(std::make_unique<ScriptedConnection>(std::move(script), opened.log), options);
  return opened;
}

// The CTAP command byte of every CTAPHID_CBOR message the key received, in order.
std::vector<std::uint8_t> cbor_commands_sent(const ConnectionLog& log) {
  std::vector<std::uint8_t> commands;
  for (const Packet& report : log.writes) {
    if (report.size() > 8 && report[5] == 0x90) commands.push_back(report[8]);
  }
  return commands;
}

TEST(FidoBridge, OpensAndReadsGetInfoThroughTheConnection) {
  ConnectionScript script;
  script.replies = opening_replies();
  script.replies.push_back(wiredata_reply("WIREDATA_CTAP_CBOR_RETRIES"));
  Opened opened = open_scripted(std::move(script));
  ASSERT_TRUE(opened.device.ok()) << opened.device.error();
  FidoDevice& device = *opened.device;
  EXPECT_TRUE(fido_dev_is_fido2(device.get()));
  const std::size_t reads_while_opening = opened.log->read_waits.size();

  fido_cbor_info_t* info = fido_cbor_info_new();
  ASSERT_EQ(fido_dev_get_cbor_info(device.get(), info), FIDO_OK);
  std::vector<std::string> versions(fido_cbor_info_versions_ptr(info),
                                    fido_cbor_info_versions_ptr(info) + fido_cbor_info_versions_len(info));
  EXPECT_EQ(versions, (std::vector<std::string>{"U2F_V2", "FIDO_2_0", "FIDO_2_1_PRE", "FIDO_2_1", "FIDO_2_3"}));
  const std::vector<std::uint8_t> aaguid(fido_cbor_info_aaguid_ptr(info),
                                         fido_cbor_info_aaguid_ptr(info) + fido_cbor_info_aaguid_len(info));
  EXPECT_EQ(aaguid, (std::vector<std::uint8_t>{0xf8, 0xa0, 0x11, 0xf3, 0x8c, 0x0a, 0x4d, 0x15, 0x80, 0x06, 0x17,
                                               0x11, 0x1f, 0x9e, 0xdc, 0x7d}));
  fido_cbor_info_free(&info);
  // That getInfo, straight after the open, was answered from the open's own reply; the next request goes out.
  int retries = 0;
  ASSERT_EQ(fido_dev_get_retry_count(device.get(), &retries), FIDO_OK);

  // Everything went over our connection: INIT on the broadcast channel, then getInfo (once) and clientPIN on
  // the new one.
  ASSERT_GE(opened.log->writes.size(), 3u);
  EXPECT_EQ(opened.log->writes[0].size(), kOutputReportSize);
  EXPECT_EQ(Packet(opened.log->writes[0].begin(), opened.log->writes[0].begin() + 6),
            (Packet{0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x86}));
  EXPECT_EQ(cbor_commands_sent(*opened.log), (std::vector<std::uint8_t>{0x04, 0x06}));
  // Opening runs on the short budget, later calls on the operation budget.
  for (std::size_t i = 0; i < opened.log->read_waits.size(); ++i) {
    EXPECT_GT(opened.log->read_waits[i], 0);
    EXPECT_LE(opened.log->read_waits[i], i < reads_while_opening ? kFidoOpenTimeoutMs : kFidoOperationTimeoutMs);
  }
  EXPECT_GT(opened.log->read_waits.back(), kFidoOpenTimeoutMs);
  EXPECT_EQ(device.timeout_ms(), kFidoOperationTimeoutMs);

  EXPECT_FALSE(opened.log->closed);
  opened.device = corvyn::make_error("dropped");
  EXPECT_TRUE(opened.log->closed);
}

TEST(FidoBridge, ASilentKeyFailsTheOpenWithinItsTimeout) {
  FidoBridgeOptions options;
  options.open_timeout_ms = 150;
  const auto start = std::chrono::steady_clock::now();
  Opened opened = open_scripted(ConnectionScript{}, options);
  const auto elapsed = std::chrono::steady_clock::now() - start;

  ASSERT_FALSE(opened.device.ok());
  EXPECT_EQ(opened.device.error(), "キーからの応答がタイムアウトしました（0.15 秒）。");
  ASSERT_FALSE(opened.log->read_waits.empty());
  for (int wait : opened.log->read_waits) {
    EXPECT_GT(wait, 0);
    EXPECT_LE(wait, 150);
  }
  EXPECT_LT(elapsed, std::chrono::seconds(5));  // a hang would run into minutes
  EXPECT_TRUE(opened.log->closed);
}

// The key answers CTAPHID_INIT and then only keep-alives: libfido2 would take it for a U2F-only key and open it,
// and every later call would fail with a text that hides the time-out (CTAP1_ERR_INVALID_COMMAND,
// FIDO_ERR_INTERNAL). The open fails with the time-out of its budget instead, and closes the connection.
TEST(FidoBridge, AKeyThatOnlySendsKeepAlivesFailsTheOpenWithItsTimeout) {
  ConnectionScript script;
  script.replies = {wiredata_reply("WIREDATA_CTAP_INIT")};
  script.idle_keepalive = true;
  FidoBridgeOptions options;
  options.open_timeout_ms = 200;
  const auto start = std::chrono::steady_clock::now();
  Opened opened = open_scripted(std::move(script), options);
  const auto elapsed = std::chrono::steady_clock::now() - start;

  ASSERT_FALSE(opened.device.ok());
  EXPECT_EQ(opened.device.error(), "キーからの応答がタイムアウトしました（0.2 秒）。");
  EXPECT_EQ(cbor_commands_sent(*opened.log), (std::vector<std::uint8_t>{0x04}));
  EXPECT_LT(elapsed, std::chrono::seconds(5));
  EXPECT_TRUE(opened.log->closed);
}

// After a good open the key stops answering, either in silence or with endless keep-alives (a touch that never
// comes): the call fails once its budget is spent.
TEST(FidoBridge, AKeyThatStopsAnsweringFailsTheCallWithinItsTimeout) {
  for (bool keepalive : {false, true}) {
    SCOPED_TRACE(keepalive ? "keep-alives" : "silence");
    ConnectionScript script;
    script.replies = opening_replies();
    script.idle_keepalive = keepalive;
    FidoBridgeOptions options;
    options.timeout_ms = 200;
    Opened opened = open_scripted(std::move(script), options);
    ASSERT_TRUE(opened.device.ok()) << opened.device.error();
    const std::size_t reads_while_opening = opened.log->read_waits.size();

    // (Not getInfo: straight after the open that is answered from the open's own reply.)
    int retries = 0;
    const auto start = std::chrono::steady_clock::now();
    const int result = fido_dev_get_retry_count(opened.device->get(), &retries);
    const auto elapsed = std::chrono::steady_clock::now() - start;

    EXPECT_EQ(result, FIDO_ERR_RX);
    EXPECT_EQ(fido::library_error_text(result), "キーからの応答がタイムアウトしました（0.2 秒）。");
    // The key may still be working on the request: it is told to stop.
    ASSERT_FALSE(opened.log->writes.empty());
    EXPECT_EQ(opened.log->writes.back()[5], 0x91);
    EXPECT_LT(elapsed, std::chrono::seconds(5));
    ASSERT_GT(opened.log->read_waits.size(), reads_while_opening);
    for (std::size_t i = reads_while_opening; i < opened.log->read_waits.size(); ++i) {
      // A spent budget never reaches the key as a read: libfido2 would go on reading keep-alives with it.
      EXPECT_GT(opened.log->read_waits[i], 0);
      EXPECT_LE(opened.log->read_waits[i], 200);
    }
  }
}

// A call waiting on a key that has not answered (in silence or with keep-alives, as while it waits for a
// finger) ends soon after its cancel check turns true, long before its budget, and the key is told to stop.
TEST(FidoBridge, ACallEndsOnItsCancelCheckAndCancelsTheRequestOnTheKey) {
  for (bool keepalive : {false, true}) {
    SCOPED_TRACE(keepalive ? "keep-alives" : "silence");
    ConnectionScript script;
    script.replies = opening_replies();
    script.idle_keepalive = keepalive;
    script.idle_keepalive_ms = 150;  // a key that sends them seldom
    FidoBridgeOptions options;
    options.timeout_ms = 10000;
    Opened opened = open_scripted(std::move(script), options);
    ASSERT_TRUE(opened.device.ok()) << opened.device.error();
    const std::size_t reads_while_opening = opened.log->read_waits.size();
    int checks = 0;
    opened.device->set_cancel_check([&checks] { return ++checks > 3; });

    int retries = 0;
    const auto start = std::chrono::steady_clock::now();
    const int result = fido_dev_get_retry_count(opened.device->get(), &retries);
    const auto elapsed = std::chrono::steady_clock::now() - start;

    EXPECT_EQ(result, FIDO_ERR_RX);
    EXPECT_EQ(fido::library_error_text(result), "操作がキャンセルされました。");
    ASSERT_FALSE(opened.log->writes.empty());
    EXPECT_EQ(opened.log->writes.back()[5], 0x91);  // CTAPHID_CANCEL
    EXPECT_LT(elapsed, std::chrono::seconds(5));     // the budget is 10 s
    // The check is asked between short waits (the last reads wait for the cancelled request's answer).
    ASSERT_GT(opened.log->read_waits.size(), reads_while_opening);
    EXPECT_LE(opened.log->read_waits[reads_while_opening], kCancelPollMs);
    for (std::size_t i = reads_while_opening; i < opened.log->read_waits.size(); ++i) {
      EXPECT_LE(opened.log->read_waits[i], kCancelAnswerWaitMs);
    }
  }
}

// libfido2 itself sends bio enrolment as 0x40 and credential management as 0x41; the key receives the byte the
// handle's switches ask for, and flipping a switch on the open handle applies to the next command.
TEST(FidoBridge, TheKeyReceivesTheCommandBytesOfThePreviewSwitches) {
  struct Case {
    PreviewSwitches switches;
    std::uint8_t bio;
    std::uint8_t bio_after_flip;
    std::uint8_t credman;
  };
  for (const Case& c : {Case{{true, true}, 0x40, 0x09, 0x41}, Case{{false, false}, 0x09, 0x40, 0x0A},
                        Case{{true, false}, 0x40, 0x09, 0x0A}, Case{{false, true}, 0x09, 0x40, 0x41}}) {
    SCOPED_TRACE(::testing::PrintToString(std::vector<int>{c.switches.bio_enrollment, c.switches.credential_management}));
    ConnectionScript script;
    script.replies = opening_replies();
    script.replies.push_back(wiredata_reply("WIREDATA_CTAP_CBOR_BIO_INFO"));
    script.replies.push_back(wiredata_reply("WIREDATA_CTAP_CBOR_BIO_INFO"));
    script.replies.push_back(wiredata_reply("WIREDATA_CTAP_CBOR_AUTHKEY"));
    script.replies.push_back(pin_token_reply());
    script.replies.push_back(wiredata_reply("WIREDATA_CTAP_CBOR_CREDMAN_META"));
    FidoBridgeOptions options;
    options.preview = c.switches;
    Opened opened = open_scripted(std::move(script), options);
    ASSERT_TRUE(opened.device.ok()) << opened.device.error();
    FidoDevice& device = *opened.device;

    fido_bio_info_t* bio = fido_bio_info_new();
    EXPECT_EQ(fido_bio_dev_get_info(device.get(), bio), FIDO_OK);
    PreviewSwitches flipped = device.preview_switches();
    flipped.bio_enrollment = !flipped.bio_enrollment;
    device.set_preview_switches(flipped);
    EXPECT_EQ(fido_bio_dev_get_info(device.get(), bio), FIDO_OK);
    EXPECT_EQ(fido_bio_info_max_samples(bio), 4);
    fido_bio_info_free(&bio);

    fido_credman_metadata_t* metadata = fido_credman_metadata_new();
    EXPECT_EQ(fido_credman_get_dev_metadata(device.get(), metadata, "1234"), FIDO_OK);
    EXPECT_EQ(fido_credman_rk_remaining(metadata), 25u);
    fido_credman_metadata_free(&metadata);

    // getInfo while opening, bio twice, clientPIN key agreement and token, then credential management.
    EXPECT_EQ(cbor_commands_sent(*opened.log),
              (std::vector<std::uint8_t>{0x04, c.bio, c.bio_after_flip, 0x06, 0x06, c.credman}));
  }
}

class OneKeyBackend : public HidBackend {
 public:
  explicit OneKeyBackend(std::shared_ptr<ConnectionLog> log) : log_(std::move(log)) {}
  corvyn::Result<std::vector<HidDeviceRecord>> enumerate() override { return std::vector<HidDeviceRecord>{}; }
  corvyn::Result<std::unique_ptr<HidConnection>> open(const std::string& path) override {
    opened_paths.push_back(path);
    if (path != "/dev/hidraw7") return corvyn::make_error("no such device: " + path);
    ConnectionScript script;
    script.replies = opening_replies();
    return std::unique_ptr<HidConnection>(std::make_unique<ScriptedConnection>(std::move(script), log_));
  }
  std::vector<std::string> opened_paths;

 private:
  std::shared_ptr<ConnectionLog> log_;
};

TEST(FidoBridge, OpensByPathThroughTheInstalledHidBackend) {
  auto log = std::make_shared<ConnectionLog>();
  auto backend = std::make_shared<OneKeyBackend>(log);
  set_hid_backend(backend);
  {
    auto device = open_fido_bridge("/dev/hidraw7");
    ASSERT_TRUE(device.ok()) << device.error();
    EXPECT_TRUE(fido_dev_is_fido2(device->get()));
    auto missing = open_fido_bridge("nfc:/dev/hidraw8");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "no such device: nfc:/dev/hidraw8");
  }
  set_hid_backend(nullptr);
  EXPECT_EQ(backend->opened_paths, (std::vector<std::string>{"/dev/hidraw7", "nfc:/dev/hidraw8"}));
  EXPECT_TRUE(log->closed);
}

TEST(FidoBridge, RefusesAnUnlimitedTimeout) {
  for (int bad : {0, -1}) {
    FidoBridgeOptions options;
    options.timeout_ms = bad;
    Opened opened = open_scripted(ConnectionScript{opening_replies()}, options);
    EXPECT_FALSE(opened.device.ok());
    EXPECT_TRUE(opened.log->writes.empty());  // refused before anything reached the key
  }
  Opened opened = open_scripted(ConnectionScript{opening_replies()});
  ASSERT_TRUE(opened.device.ok()) << opened.device.error();
  EXPECT_FALSE(opened.device->set_timeout(0).ok());
  EXPECT_FALSE(opened.device->set_timeout(-1).ok());
  EXPECT_EQ(opened.device->timeout_ms(), kFidoOperationTimeoutMs);
  ASSERT_TRUE(opened.device->set_timeout(1234).ok());
  EXPECT_EQ(opened.device->timeout_ms(), 1234);
}

}  // namespace
}  // namespace qxv_fido_core::hid
