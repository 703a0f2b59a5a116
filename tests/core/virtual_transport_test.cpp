// The raw opening and the CTAPHID transport against the virtual authenticator and its fault injection.
#include <gtest/gtest.h>

#include <thread>

#include "transport/ctaphid.h"
#include "transport/fido_key.h"
#include "transport/open_raw.h"
#include "virtual_bus_fixture.h"

namespace qxv_fido_core::fido {
namespace {

constexpr std::uint8_t kPing = 0x81;

// Bytes count up from the seed and wrap at 256. pattern(200, 3) runs from 3 to 202 without
// repeating a value, so lost or swapped packets show up in the comparison.
Bytes pattern(std::size_t n, std::uint8_t seed) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed + i);
  return b;
}

bool hid_lock_free() {
  if (!HID_LOCK.try_lock()) return false;
  HID_LOCK.unlock();
  return true;
}

class RawOpen : public testing::VirtualBusTest {};

TEST_F(RawOpen, InitGivesTheKeyItsOwnChannelAndTheChannelHoldsTheLock) {
  auto key = plug("fido2");
  {
    // The channel lives in its own block because its destruction is what releases the lock, which
    // is checked after the brace.
    auto channel = open_raw_device();
    ASSERT_TRUE(channel) << channel.error();
    EXPECT_NE(channel->cid, kBroadcastChannel);
    EXPECT_EQ(channel->capabilities, 0x05);
    EXPECT_EQ(channel->protocol_version, 2);
    EXPECT_EQ(channel->device_version, "5.4.3");
    EXPECT_EQ(channel->display_name, "Corvyn Virtual FIDO2");
    EXPECT_EQ(channel->vendor_id, 0x1209);
    EXPECT_FALSE(hid_lock_free());
    // Long enough to need several packets each way: with 64-byte reports the first carries 57
    // bytes and each continuation 59, so 200 bytes take one first packet and three continuations.
    const Bytes data = pattern(200, 3);
    auto echo = ctaphid_transact(*channel, kPing, data, std::chrono::seconds(5));
    ASSERT_TRUE(echo) << echo.error();
    EXPECT_EQ(*echo, data);
  }
  EXPECT_TRUE(hid_lock_free());
}

TEST_F(RawOpen, FaultsEndTheExchangeWithTheirTexts) {
  auto key = plug("fido2");
  // Packet 0 is the first one. 150 bytes need 57 + 59 + 34, so packets 1 and 2 are the
  // continuations with SEQ 0 and 1. Repeating packet 1 brings SEQ 0 where 1 is due; dropping it
  // brings SEQ 1 where 0 is due; dropping packet 2 leaves nothing to read, hence the timeout.
  const struct {
    const char* name;
    virtual_key::Fault fault;
    std::size_t length;
    std::string error;  // empty: the exchange succeeds with the data echoed
  } cases[] = {
      {"foreign channel first", virtual_key::Fault::foreign_channel(), 150, ""},
      {"duplicated continuation", virtual_key::Fault::duplicate(1), 150, "継続パケットの順序が不正です (SEQ=0x00)。"},
      {"continuations dropped", virtual_key::Fault::drop_continuations(), 150, "継続パケットの受信がタイムアウトしました。"},
      {"last continuation dropped", virtual_key::Fault::drop(2), 150, "継続パケットの受信がタイムアウトしました。"},
      {"middle continuation dropped", virtual_key::Fault::drop(1), 150, "継続パケットの順序が不正です (SEQ=0x01)。"},
      {"error packet", virtual_key::Fault::error_packet(0x06), 10, "CTAPHID 通信エラー: 0x06"},
      {"wrong command", virtual_key::Fault::wrong_command(0x90), 10, "予期せぬ CTAPHID コマンドを受信しました: 0x90"},
      {"first packet late", virtual_key::Fault::delay_packet(0, std::chrono::milliseconds(1600)), 10,
       "応答がタイムアウトしました。"},
  };
  for (const auto& c : cases) {
    auto channel = open_raw_device();
    ASSERT_TRUE(channel) << channel.error();
    // Injected after the opening, so that the fault strikes the reply to the ping and not the one
    // to INIT.
    key->inject(c.fault);
    const Bytes data = pattern(c.length, 9);
    // One second is less than the 1600 ms by which the last row delays its first packet, so that
    // row has to time out.
    auto reply = ctaphid_transact(*channel, kPing, data, std::chrono::seconds(1));
    if (c.error.empty()) {
      ASSERT_TRUE(reply) << c.name << ": " << reply.error();
      EXPECT_EQ(*reply, data) << c.name;
    } else {
      ASSERT_FALSE(reply) << c.name;
      EXPECT_EQ(reply.error(), c.error) << c.name;
    }
  }
}

TEST_F(RawOpen, KeepalivesDoNotExtendTheDeadline) {
  auto key = plug("fido2");
  // The key works for 2500 ms against a limit of one second. If each keep-alive restarted the
  // limit, the call would outlast the 1800 ms allowed below.
  key->set_processing_delay(std::chrono::milliseconds(2500));
  auto channel = open_raw_device();
  ASSERT_TRUE(channel) << channel.error();
  const auto start = std::chrono::steady_clock::now();
  auto reply = ctaphid_transact(*channel, kCtaphidCbor, Bytes{0x04}, std::chrono::seconds(1));
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "応答がタイムアウトしました。");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1800));
}

TEST_F(RawOpen, AShortInitReplyFailsTheOpenAndReleasesTheLock) {
  auto key = plug("fido2");
  key->inject(virtual_key::Fault::short_init_reply());
  auto channel = open_raw_device();
  ASSERT_FALSE(channel);
  EXPECT_EQ(channel.error(), "CTAPHID_INIT の応答が短すぎます。");
  EXPECT_TRUE(hid_lock_free());
  // The fault was used up by the first opening, so the same key opens normally now. The temporary
  // channel is destroyed at the end of this statement.
  EXPECT_TRUE(open_raw_device());
}

// Opens fail a given number of times before they reach the bus.
class FlakyBackend : public hid::HidBackend {
 public:
  FlakyBackend(std::shared_ptr<hid::HidBackend> inner, int failures) : inner_(std::move(inner)), failures_(failures) {}
  corvyn::Result<std::vector<hid::HidDeviceRecord>> enumerate() override { return inner_->enumerate(); }
  corvyn::Result<std::unique_ptr<hid::HidConnection>> open(const std::string& path) override {
    ++attempts;
    // With 3 failures the counter reads 3, 2, 1 and then 0, so the fourth attempt gets through.
    // The number in the text shows which attempt's error is finally reported.
    if (failures_-- > 0) return corvyn::make_error("busy " + std::to_string(attempts));
    return inner_->open(path);
  }
  int attempts = 0;

 private:
  std::shared_ptr<hid::HidBackend> inner_;
  int failures_;
};

TEST_F(RawOpen, OpeningIsTriedFourTimes150msApart) {
  plug("fido2");
  auto clock = std::make_shared<corvyn::ManualClock>();
  corvyn::set_process_clock(clock);
  for (const int failures : {3, 4}) {
    auto flaky = std::make_shared<FlakyBackend>(bus_, failures);
    hid::set_hid_backend(flaky);
    const auto start = clock->now();
    auto channel = open_raw_device();
    EXPECT_EQ(flaky->attempts, 4);
    // Four attempts have three pauses between them, 3 × 150 ms = 450 ms. The figure is the same
    // when the fourth fails, so there is no pause after the last one.
    EXPECT_EQ(clock->now() - start, std::chrono::milliseconds(450));
    if (failures == 3) {
      EXPECT_TRUE(channel) << channel.error();
    } else {
      ASSERT_FALSE(channel);
      EXPECT_EQ(channel.error(), "セキュリティキーのオープンに失敗しました: busy 4");
    }
  }
  // The library opening retries the same way.
  for (const int failures : {3, 4}) {
    auto flaky = std::make_shared<FlakyBackend>(bus_, failures);
    hid::set_hid_backend(flaky);
    const auto start = clock->now();
    auto key = open_fido_device();
    EXPECT_EQ(flaky->attempts, 4);
    EXPECT_EQ(clock->now() - start, std::chrono::milliseconds(450));
    if (failures == 3) {
      EXPECT_TRUE(key) << key.error();
    } else {
      ASSERT_FALSE(key);
      EXPECT_EQ(key.error(), "セキュリティキーのオープンに失敗しました: busy 4");
    }
  }
  // The base fixture's TearDown does not touch the clock, so it is given back here; later tests
  // would otherwise run on the manual one.
  corvyn::set_process_clock(nullptr);
}

TEST_F(RawOpen, TwoThreadsNeverInterleaveExchangesOnOneKey) {
  auto key = plug("fido2");
  auto worker = [](std::uint8_t thread) {
    for (std::uint8_t i = 0; i < 15; ++i) {
      auto channel = open_raw_device();
      // A failed ASSERT ends only this worker. The log then comes out shorter, which the size
      // check after the joins notices.
      ASSERT_TRUE(channel) << channel.error();
      for (std::uint8_t step = 0; step < 2; ++step) {
        const Bytes tag{thread, i, step};
        auto echo = ctaphid_transact(*channel, kPing, tag, std::chrono::seconds(5));
        ASSERT_TRUE(echo) << echo.error();
        EXPECT_EQ(*echo, tag);
      }
    }
  };
  std::thread a(worker, std::uint8_t{1});
  std::thread b(worker, std::uint8_t{2});
  a.join();
  b.join();
  const auto log = key->command_log();
  // 2 threads × 15 openings × 2 pings. The exact size also makes reading the entries in pairs
  // valid.
  ASSERT_EQ(log.size(), 60u);
  for (std::size_t i = 0; i < log.size(); i += 2) {
    // Each open's two pings arrive back to back.
    EXPECT_EQ(log[i].payload.at(0), log[i + 1].payload.at(0)) << i;
    EXPECT_EQ(log[i].payload.at(1), log[i + 1].payload.at(1)) << i;
    EXPECT_EQ(log[i].payload.at(2), 0) << i;
    EXPECT_EQ(log[i + 1].payload.at(2), 1) << i;
  }
}

}  // namespace
}  // namespace qxv_fido_core::fido
