// CTAPHID framing and the reply reader, against a connection the test drives packet by packet.
#include "transport/ctaphid.h"

#include <gtest/gtest.h>

#include <numeric>

#include "fake_connection.h"
#include "hid/ctaphid_cancel.h"

namespace qxv_fido_core::fido {
namespace {

using testing::FakeConnection;
using testing::Packet;
using testing::ReadStep;

// The four bytes all differ, and none occurs in the other channel ID, so a swapped, shifted or
// mixed-up ID fails the comparisons below.
const ChannelId kCid{0x12, 0x34, 0x56, 0x78};
const ChannelId kOtherCid{0x0A, 0x0B, 0x0C, 0x0D};

// Byte i holds (i + 1) mod 256, so 200 bytes run from 1 to 200, while a long message passes
// through 0 after 255. The pattern makes lost, repeated or reordered packets visible, and keeps
// short payloads distinct from zero padding.
Bytes counting_bytes(std::size_t n) {
  Bytes b(n);
  std::iota(b.begin(), b.end(), std::uint8_t{1});
  return b;
}

// The process clock is global, so TearDown has to put nullptr back or later tests would go on
// using this fixture's manual clock. GoogleTest builds a new fixture for each test, which gives
// each one its own clock.
class ManualClockTest : public ::testing::Test {
 protected:
  void SetUp() override { corvyn::set_process_clock(clock_); }
  void TearDown() override { corvyn::set_process_clock(nullptr); }
  std::shared_ptr<corvyn::ManualClock> clock_ = std::make_shared<corvyn::ManualClock>();
};

TEST(CtaphidBuildPackets, SplitsMessagesIntoInitialisationAndContinuationPackets) {
  const struct {
    std::size_t length;
    std::size_t packets;
    std::uint8_t last_seq;
  } cases[] = {{0, 1, 0}, {57, 1, 0}, {58, 2, 0}, {57 + 59, 2, 0}, {57 + 59 + 1, 3, 1},
               {7609, 129, 0x7F}, {7610, 130, 0x00}};
  // A 65-byte report leaves 57 data bytes after the report ID, channel, command and length, and 59
  // in a continuation, which has one sequence byte instead. So 7609 = 57 + 128 * 59 needs 129
  // packets ending at sequence 0x7F, and one byte more needs a packet whose sequence wraps to 0.
  for (const auto& c : cases) {
    const Bytes data = counting_bytes(c.length);
    const auto reports = ctaphid_build_packets(kCid, kCtaphidCbor, data);
    ASSERT_EQ(reports.size(), c.packets) << c.length;
    const auto& first = reports.front();
    EXPECT_EQ(first[0], 0);
    EXPECT_TRUE(std::equal(kCid.begin(), kCid.end(), first.begin() + 1));
    EXPECT_EQ(first[5], kCtaphidCbor);
    // The length is that of the whole message, high byte first, not of this packet's share: 7609
    // is 0x1DB9, giving 0x1D and then 0xB9.
    EXPECT_EQ(first[6], (c.length >> 8) & 0xFF);
    EXPECT_EQ(first[7], c.length & 0xFF);
    if (c.packets > 1) {
      EXPECT_EQ(reports.back()[5], c.last_seq) << c.length;
    }

    // Reassembling the payload bytes gives the message back, zero padding after it.
    Bytes joined(first.begin() + 8, first.end());
    for (std::size_t i = 1; i < reports.size(); ++i) {
      EXPECT_EQ(reports[i][0], 0);
      EXPECT_TRUE(std::equal(kCid.begin(), kCid.end(), reports[i].begin() + 1));
      joined.insert(joined.end(), reports[i].begin() + 6, reports[i].end());
    }
    // The three-iterator std::equal needs joined to be at least as long as data, which the packet
    // count asserted above ensures. For 58 bytes, joined holds 57 + 59 = 116, so the check after
    // this one covers 58 bytes of padding.
    EXPECT_TRUE(std::equal(data.begin(), data.end(), joined.begin())) << c.length;
    EXPECT_TRUE(std::all_of(joined.begin() + static_cast<std::ptrdiff_t>(data.size()), joined.end(),
                            [](std::uint8_t b) { return b == 0; }));
  }
}

TEST(CtaphidTransact, ReadsReplyWithOrWithoutTheReportIdByte) {
  const Bytes payload = counting_bytes(200);
  for (const bool with_report_id : {false, true}) {
    FakeConnection device;
    // 200 bytes take four packets (57 + 59 + 59 + 25), so the optional leading byte is met on the
    // initial packet and on continuations alike. A reader that did not drop it would take every
    // field one byte too early.
    for (auto packet : testing::reply_packets(kCid, kCtaphidCbor, payload)) {
      if (with_report_id) packet.insert(packet.begin(), 0x00);
      device.reads.push_back({packet, std::nullopt});
    }
    auto reply = ctaphid_transact(device, kCid, kCtaphidCbor, Bytes{0x04}, std::chrono::seconds(5));
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(*reply, payload);
    // The one-byte request fits a single report. A count of one also shows that no cancel follows
    // a successful reply.
    ASSERT_EQ(device.writes.size(), 1u);
    EXPECT_EQ(device.writes[0].size(), 65u);
  }
}

TEST(CtaphidTransact, EmptyReplyAndKeepalivesBeforeIt) {
  FakeConnection device;
  const Bytes status{0x02};
  device.reads.push_back({testing::init_packet(kCid, kCtaphidKeepalive, 1, status), std::nullopt});
  // A step with neither packet nor error is a read that found nothing. The transaction has to go
  // on waiting after it, as it does after a keep-alive.
  device.reads.push_back({std::nullopt, std::nullopt});
  device.reads.push_back({testing::init_packet(kCid, kCtaphidMsg, 0, {}), std::nullopt});
  auto reply = ctaphid_transact(device, kCid, kCtaphidMsg, {}, std::chrono::seconds(5));
  ASSERT_TRUE(reply) << reply.error();
  // A reply of length zero is a success with an empty payload and must not be confused with a
  // missing reply.
  EXPECT_TRUE(reply->empty());
}

TEST(CtaphidTransact, RepliesOnAnotherChannelAreSkipped) {
  FakeConnection device;
  const Bytes foreign = counting_bytes(100);
  const Bytes ours{0xAA, 0xBB};
  // A whole foreign message first, then a foreign packet in the middle of our continuation.
  for (const auto& p : testing::reply_packets(kOtherCid, kCtaphidCbor, foreign)) device.reads.push_back({p, {}});
  // 90 bytes are 57 + 33, so our reply has exactly one continuation, with sequence 0. The foreign
  // continuation carries the same sequence number, so a reader checking only the order would put
  // its bytes into our message.
  const Bytes long_ours = counting_bytes(90);
  const auto our_packets = testing::reply_packets(kCid, kCtaphidCbor, long_ours);
  device.reads.push_back({our_packets[0], {}});
  device.reads.push_back({testing::continuation_packet(kOtherCid, 0, ours), {}});
  device.reads.push_back({our_packets[1], {}});
  auto reply = ctaphid_transact(device, kCid, kCtaphidCbor, Bytes{0x04}, std::chrono::seconds(5));
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(*reply, long_ours);
}

TEST_F(ManualClockTest, FailuresCarryTheirTexts) {
  const Bytes one{0x06};
  // 70 bytes are 57 + 13, so the first packet alone always leaves the reader waiting for a
  // continuation with sequence 0. The cases below then withhold it, fail the read or send sequence
  // 1.
  const auto two_packet_reply = testing::reply_packets(kCid, kCtaphidCbor, counting_bytes(70));
  const struct {
    const char* name;
    std::vector<ReadStep> reads;
    std::string error;
  } cases[] = {
      {"keepalives only", {{testing::init_packet(kCid, kCtaphidKeepalive, 1, Bytes{1}), {}}}, "応答がタイムアウトしました。"},
      {"silence", {}, "応答がタイムアウトしました。"},
      {"error packet", {{testing::init_packet(kCid, kCtaphidError, 1, one), {}}}, "CTAPHID 通信エラー: 0x06"},
      {"unexpected command", {{testing::init_packet(kCid, kCtaphidCbor, 1, one), {}}},
       "予期せぬ CTAPHID コマンドを受信しました: 0x90"},
      {"read error", {{std::nullopt, std::string("device gone")}}, "パケット受信失敗: device gone"},
      {"continuation missing", {{two_packet_reply[0], {}}}, "継続パケットの受信がタイムアウトしました。"},
      {"continuation read error", {{two_packet_reply[0], {}}, {std::nullopt, std::string("io")}},
       "継続パケット受信失敗: io"},
      {"continuation out of order",
       {{two_packet_reply[0], {}}, {testing::continuation_packet(kCid, 1, Bytes(13, 0)), {}}},
       "継続パケットの順序が不正です (SEQ=0x01)。"},
      {"short report", {{Packet(two_packet_reply[0].begin(), two_packet_reply[0].begin() + 20), {}}},
       "受信パケットが短すぎます。"},
  };
  for (const auto& c : cases) {
    // The connection shares the fixture's clock, so the five-second budget is measured in manual
    // time.
    FakeConnection device(clock_);
    for (const auto& step : c.reads) device.reads.push_back(step);
    // Keep-alives go on arriving until the deadline.
    if (std::string(c.name) == "keepalives only") {
      // A keep-alive must not extend the deadline. If each one restarted the budget, the upper
      // time bound below would be exceeded.
      for (int i = 0; i < 100; ++i) device.reads.push_back(c.reads.front()), device.reads.push_back({});
    }
    // The reply in this case is a CBOR one, so the request has to be a different command for it to
    // count as unexpected. The other cases send CBOR.
    const auto command = std::string(c.name) == "unexpected command" ? kCtaphidMsg : kCtaphidCbor;
    const auto before = clock_->now();
    auto reply = ctaphid_transact(device, kCid, command, Bytes{0x04}, std::chrono::seconds(5));
    ASSERT_FALSE(reply) << c.name;
    EXPECT_EQ(reply.error(), c.error) << c.name;
    // A key whose answer began (an error packet, another command's reply, a reply in one short report) is done.
    const std::string name = c.name;
    const bool key_may_be_busy = name != "error packet" && name != "unexpected command" && name != "short report";
    // Selecting by text takes in both the keep-alive and the silent case. A missing continuation
    // has its own text and is not timed here.
    if (c.error == "応答がタイムアウトしました。") {
      EXPECT_GE(clock_->now() - before, std::chrono::seconds(5)) << c.name;
      // The budget, then at most the wait for the cancelled request's answer.
      EXPECT_LE(clock_->now() - before, std::chrono::milliseconds(5100 + hid::kCancelAnswerWaitMs)) << c.name;
    }
    // A key that may still be working on the request is told to stop; one that answered is not.
    ASSERT_FALSE(device.writes.empty()) << c.name;
    // Byte 5 of a written report is the command, and 0x91 there is the cancel. Without a cancel
    // the last write is still the request itself, so the comparison has to come out false.
    EXPECT_EQ(device.writes.back()[5] == 0x91, key_may_be_busy) << c.name;
  }
}

// No read is scripted, so the send error must be returned as it is instead of turning into a
// timeout.
TEST(CtaphidTransact, WriteFailureStopsBeforeReading) {
  FakeConnection device;
  device.write_error = "pipe broken";
  auto reply = ctaphid_transact(device, kCid, kCtaphidCbor, Bytes{0x04}, std::chrono::seconds(5));
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "パケット送信失敗: pipe broken");
}

// A key that answers INIT with `reply_length` bytes, echoing the nonce unless told otherwise.
std::function<std::vector<Packet>(const Packet&)> init_responder(std::size_t reply_length, bool echo_nonce = true) {
  // The lambda captures by value because it is called after this function has returned and its
  // parameters are gone.
  return [=](const Packet& request) {
    Bytes payload(reply_length, 0);
    // The nonce follows seven header bytes here: channel, command and length, with no report ID in
    // front. The minimum keeps a four-byte reply from being written past its end.
    if (echo_nonce) std::copy_n(request.begin() + 7, std::min<std::size_t>(8, reply_length), payload.begin());
    const std::uint8_t tail[] = {0xC0, 0xFF, 0xEE, 0x01, 0x02, 0x05, 0x04, 0x03, 0x05};
    // After the nonce come the new channel ID (4 bytes), the protocol version, three device
    // version bytes and the capabilities, 17 bytes in all. Shorter replies are cut off, and longer
    // ones keep zeros at the end.
    for (std::size_t i = 8; i < reply_length && i < 17; ++i) payload[i] = tail[i - 8];
    return testing::reply_packets(kBroadcastChannel, kCtaphidInit, payload);
  };
}

TEST(CtaphidInit, StoresChannelVersionsAndCapabilities) {
  RawKeyChannel channel;
  auto device = std::make_unique<FakeConnection>();
  // The raw pointer is taken before ownership moves to the channel, and is valid only while
  // channel.device keeps the connection.
  auto* fake = device.get();
  fake->responder = init_responder(17);
  channel.device = std::move(device);
  ASSERT_TRUE(ctaphid_init(channel));
  EXPECT_EQ(channel.cid, (ChannelId{0xC0, 0xFF, 0xEE, 0x01}));
  EXPECT_EQ(channel.protocol_version, 0x02);
  EXPECT_EQ(channel.device_version, "5.4.3");
  EXPECT_EQ(channel.capabilities, 0x05);
  // The request went out on the broadcast channel with a version-4 UUID's first 8 bytes as nonce.
  const Packet& sent = fake->writes.at(0);
  EXPECT_TRUE(std::equal(kBroadcastChannel.begin(), kBroadcastChannel.end(), sent.begin() + 1));
  EXPECT_EQ(sent[5], kCtaphidInit);
  EXPECT_EQ(sent[7], 8);
  // A UUID keeps its version in the high half of byte 6, and the nonce starts at offset 8 of the
  // report.
  EXPECT_EQ(sent[8 + 6] >> 4, 0x4);
}

TEST(CtaphidInit, RefusesShortRepliesAndForeignNonces) {
  const struct {
    std::size_t length;
    bool echo;
    const char* error;
  } cases[] = {{16, true, "CTAPHID_INIT の応答が短すぎます。"},
               {4, true, "CTAPHID_INIT の応答が短すぎます。"},
               {17, false, "CTAPHID_INIT の nonce 検証に失敗しました。"}};
  // 16 is one byte under the full reply. With 4 bytes even the nonce is incomplete, so the length
  // has to be judged before the nonce for that text to appear.
  for (const auto& c : cases) {
    RawKeyChannel channel;
    auto device = std::make_unique<FakeConnection>();
    device->responder = init_responder(c.length, c.echo);
    channel.device = std::move(device);
    auto init = ctaphid_init(channel);
    ASSERT_FALSE(init) << c.length;
    EXPECT_EQ(init.error(), c.error);
    // A refused reply must leave the channel ID alone. The reply with the wrong nonce is complete
    // and does offer a new ID, which must not be adopted.
    EXPECT_EQ(channel.cid, kBroadcastChannel);
  }
}

}  // namespace
}  // namespace qxv_fido_core::fido
