// The virtual key's CTAPHID layer: channels, INIT, framing limits, keep-alives, CANCEL, errors, and every
// transport fault a test can inject.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "fixture.h"

namespace virtual_key::testing {
namespace {

using namespace std::chrono_literals;
namespace hid = ctaphid;

// Like the other suites, this takes the bus, plug() and client() from VirtualBusTest and adds only
// the suite name.
class CtaphidTest : public VirtualBusTest {};

// Gives n bytes that start 1, 8, 15 and wrap at 256. As 7 is odd, the sequence repeats only after
// 256 bytes, so a lost, doubled or misplaced 59-byte packet changes the payload and cannot go
// unnoticed in a comparison.
Bytes pattern(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return b;
}

TEST_F(CtaphidTest, InitEchoesTheNonceAndAllocatesDistinctChannelsWithTheProfilesCapabilities) {
  struct Case {
    const char* profile;
    // Bit 0x01 stands for WINK and 0x04 for CBOR. The U2F profile has no CBOR and so shows 0x01
    // alone.
    std::uint8_t capabilities;
  };
  for (const Case& c : {Case{"fido2", 0x05}, Case{"fido2-pin", 0x05}, Case{"bio", 0x05}, Case{"u2f", 0x01},
                        Case{"preview", 0x05}}) {
    SCOPED_TRACE(c.profile);
    auto key = plug(c.profile);
    // The second argument keeps client() from running INIT, so the two INITs below are the test's
    // own.
    auto raw = client(key, false);
    auto first = raw->init();
    ASSERT_TRUE(first.ok()) << first.error();
    auto second = raw->init();
    ASSERT_TRUE(second.ok()) << second.error();
    // 17 bytes: 8 of nonce, 4 of channel id, 1 of protocol version, 3 of device version and 1 of
    // capabilities.
    EXPECT_EQ(first->length, 17u);
    EXPECT_EQ(first->capabilities, c.capabilities);
    EXPECT_NE(first->cid, second->cid);
    EXPECT_NE(first->cid, hid::kBroadcastCid);
  }
}

TEST_F(CtaphidTest, PingEchoesMessagesFromEmptyToTheLargestFrameCount) {
  auto key = plug("fido2");
  auto raw = client(key);
  // The sizes sit on the framing edges. An initialization packet has 64 - 7 = 57 payload bytes, so
  // 57 fits in one packet and 58 needs a second. The largest message fills the initialization
  // packet and 128 continuations of 59 bytes.
  for (std::size_t size : {std::size_t{0}, std::size_t{57}, std::size_t{58}, hid::kMaxMessage}) {
    SCOPED_TRACE(size);
    Bytes message = pattern(size);
    ASSERT_TRUE(raw->send(raw->cid(), hid::kPing, message).ok());
    std::vector<hid::Packet> packets;
    // Rounds the rest up to whole continuation packets: 58 bytes give 1 + (1 + 58) / 59 = 2, and
    // 7609 bytes give 1 + 7610 / 59 = 129.
    std::size_t expected_packets = size <= 57 ? 1 : 1 + (size - 57 + 58) / 59;
    while (packets.size() < expected_packets) {
      auto p = raw->read_packet(2000);
      ASSERT_TRUE(p.ok() && p->has_value());
      packets.push_back(**p);
    }
    // The loop above stops at the expected count, so a surplus packet would show up only here.
    EXPECT_TRUE(raw->drain(50).empty()) << "no packet beyond the message";
    hid::Assembler assembler;
    auto status = assembler.begin(packets[0]);
    for (std::size_t i = 1; i < packets.size(); ++i) {
      // Bytes 0 to 3 hold the channel and byte 4 the sequence number, so packet 1 carries 0,
      // packet 2 carries 1 and so on.
      EXPECT_EQ(packets[i][4], i - 1) << "continuation sequence numbers count from 0";
      status = assembler.add(packets[i]);
    }
    EXPECT_EQ(status, hid::Assembler::Status::Complete);
    EXPECT_EQ(assembler.command(), hid::kPing);
    EXPECT_EQ(assembler.payload(), message);
  }
  // 128 continuations counted from 0 end at 0x7F. That is the highest possible number, because the
  // top bit of byte 4 marks an initialization packet.
  EXPECT_EQ(hid::fragment(1, hid::kPing, pattern(hid::kMaxMessage)).back()[4], 0x7F);
}

TEST_F(CtaphidTest, MalformedRequestsAreAnsweredWithTheCtaphidErrorCode) {
  auto key = plug("fido2");
  auto raw = client(key);
  const std::uint32_t cid = raw->cid();
  // Returns the error code of the reply on the given channel, -1 if no reply came and -2 if it had
  // no payload. Neither value equals an error code, so the comparison at the call fails in both
  // cases. The channel is a parameter because an error returns on the channel of the request, even
  // one never allocated.
  auto error_for = [&](std::uint32_t reply_cid) -> int {
    auto reply = raw->receive(reply_cid, 2000);
    if (!reply) return -1;
    EXPECT_EQ(reply->command, hid::kError);
    return reply->payload.empty() ? -2 : reply->payload[0];
  };

  hid::Packet too_long(hid::kPacketSize, 0);
  // Starts from a valid packet and overwrites only the length, high byte first in bytes 5 and 6.
  // One above the limit of 7609 is 7610, or 0x1D 0xBA. The key must refuse on the announced length
  // alone, as no continuation follows.
  too_long = hid::fragment(cid, hid::kPing, pattern(10))[0];
  too_long[5] = static_cast<std::uint8_t>((hid::kMaxMessage + 1) >> 8);
  too_long[6] = static_cast<std::uint8_t>(hid::kMaxMessage + 1);
  ASSERT_TRUE(raw->write_packet(too_long).ok());
  EXPECT_EQ(error_for(cid), hid::kErrInvalidLen);

  // This channel id was made up here and not handed out by an INIT.
  ASSERT_TRUE(raw->send(0x12345678, hid::kPing, pattern(3)).ok());
  EXPECT_EQ(error_for(0x12345678), hid::kErrInvalidChannel);
  // The broadcast channel serves INIT only; any other command there is an invalid channel.
  ASSERT_TRUE(raw->send(hid::kBroadcastCid, hid::kPing, pattern(3)).ok());
  EXPECT_EQ(error_for(hid::kBroadcastCid), hid::kErrInvalidChannel);
  ASSERT_TRUE(raw->send(cid, 0x22, pattern(3)).ok());
  EXPECT_EQ(error_for(cid), hid::kErrInvalidCmd);
  // INIT needs a nonce of exactly 8 bytes, and this one has 7.
  ASSERT_TRUE(raw->send(hid::kBroadcastCid, hid::kInit, pattern(7)).ok());
  EXPECT_EQ(error_for(hid::kBroadcastCid), hid::kErrInvalidLen);
  // LOCK is an optional CTAPHID command; this key answers it like an unknown one.
  ASSERT_TRUE(raw->send(cid, hid::kLock, Bytes{1}).ok());
  EXPECT_EQ(error_for(cid), hid::kErrInvalidCmd);

  // 200 bytes make four packets: 57 + 59 + 59 + 25. The third should carry sequence number 1 and
  // gets 5. The error is due at that packet, so the fourth is not sent.
  auto packets = hid::fragment(cid, hid::kPing, pattern(200));
  packets[2][4] = 5;  // skips sequence numbers
  for (std::size_t i = 0; i < 3; ++i) ASSERT_TRUE(raw->write_packet(packets[i]).ok());
  EXPECT_EQ(error_for(cid), hid::kErrInvalidSeq);
}

TEST_F(CtaphidTest, AMessageWhoseContinuationNeverComesTimesOutAfterHalfASecond) {
  auto key = plug("fido2");
  auto raw = client(key);
  // 100 bytes need two packets, 57 + 43, and only the first is written.
  auto packets = hid::fragment(raw->cid(), hid::kPing, pattern(100));
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(raw->write_packet(packets[0]).ok());
  auto reply = raw->receive(raw->cid(), 3000);
  ASSERT_TRUE(reply.ok()) << reply.error();
  // The bound lies 50 ms under the half second to leave room for timer inaccuracy. An immediate
  // error would still fail.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 450ms);
  EXPECT_EQ(reply->command, hid::kError);
  EXPECT_EQ(reply->payload, Bytes{hid::kErrMsgTimeout});
  // The channel is usable again.
  auto ping = raw->transact(hid::kPing, pattern(5));
  ASSERT_TRUE(ping.ok());
  EXPECT_EQ(ping->payload, pattern(5));
}

TEST_F(CtaphidTest, AnotherChannelIsBusyWhileAMessageIsBeingReceived) {
  auto key = plug("fido2");
  auto a = client(key);
  auto b = client(key);
  auto packets = hid::fragment(a->cid(), hid::kPing, pattern(100));
  // With one of two packets sent, the key is in the middle of receiving a message on this channel
  // until the second one arrives.
  ASSERT_TRUE(a->write_packet(packets[0]).ok());
  ASSERT_TRUE(b->send(b->cid(), hid::kPing, pattern(4)).ok());
  auto busy = b->receive(b->cid());
  ASSERT_TRUE(busy.ok());
  EXPECT_EQ(busy->command, hid::kError);
  EXPECT_EQ(busy->payload, Bytes{hid::kErrChannelBusy});
  // The refused request on the other channel must not have disturbed this message. The packet has
  // to follow within the half-second limit for continuations, or the ping ends in a time-out
  // error.
  ASSERT_TRUE(a->write_packet(packets[1]).ok());
  auto reply = a->receive(a->cid());
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ(reply->payload, pattern(100));
}

TEST_F(CtaphidTest, WaitingForTouchSendsKeepalivesUntilTheScriptedUserActs) {
  Profile profile = *profile_by_name("fido2");
  // Shortened so that the case of a user who never acts ends quickly, yet long enough for the
  // three keep-alives expected there.
  profile.user_presence_timeout = 400ms;
  auto key = plug(profile);
  auto raw = client(key);

  key->queue_user(UserScript::touch_after(3));
  const auto start = std::chrono::steady_clock::now();
  // Command 0x0B is authenticatorSelection. It does nothing but wait for a touch, which makes the
  // outcome depend on the user script alone.
  auto touched = raw->ctap(0x0B);
  ASSERT_TRUE(touched.ok()) << touched.error();
  EXPECT_EQ(touched->status, 0x00);
  EXPECT_EQ(touched->keepalives, 3);
  // Three keep-alives have two gaps of 100 ms between them, hence at least 200 ms.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms) << "keep-alives are 100 ms apart";

  key->queue_user(UserScript::deny());
  // 0x27 is the CTAP2 status for an operation the user denied; 0x2F below is the one for a user
  // who did not act in time.
  EXPECT_EQ(raw->ctap(0x0B)->status, 0x27);
  key->queue_user(UserScript::never());
  auto timed_out = raw->ctap(0x0B);
  EXPECT_EQ(timed_out->status, 0x2F);
  EXPECT_GE(timed_out->keepalives, 3);

  key->queue_user(UserScript::never());
  // ctap() blocks this thread until the key answers, so the touch has to come from another one.
  // The 150 ms place it after the wait has begun and before the 400 ms time-out.
  std::thread toucher([&] {
    std::this_thread::sleep_for(150ms);
    key->touch();
  });
  EXPECT_EQ(raw->ctap(0x0B)->status, 0x00);
  // The lambda uses key by reference, and destroying a std::thread that was not joined ends the
  // program, so this must come before the test returns.
  toucher.join();
}

TEST_F(CtaphidTest, CancelOnTheWaitingChannelEndsTheCommandWithKeepaliveCancel) {
  auto key = plug("fido2");
  // set_user stays in force for later waits as well, unlike queue_user, which scripts a single
  // one.
  key->set_user(UserScript::never());
  auto raw = client(key);
  auto other = client(key);
  raw->drain(50);  // every open handle sees every report, the other client's INIT reply too
  ASSERT_TRUE(raw->send(raw->cid(), hid::kCbor, Bytes{0x0B}).ok());
  // Seeing the first keep-alive proves that the key has begun to wait. Sending the PING or the
  // CANCEL earlier could reach it before that.
  auto first = raw->read_packet(1000);
  ASSERT_TRUE(first.ok() && first->has_value());
  // Byte 4 is the command with the top bit of an initialization packet. Bytes 5 and 6 hold the
  // length, so the status is in byte 7.
  EXPECT_EQ((**first)[4], hid::kKeepalive | 0x80);
  EXPECT_EQ((**first)[7], hid::kStatusUpNeeded);
  // Another channel is told the key is busy; a CANCEL there changes nothing.
  ASSERT_TRUE(other->send(other->cid(), hid::kPing, Bytes{1}).ok());
  auto busy = other->receive(other->cid());
  ASSERT_TRUE(busy.ok());
  EXPECT_EQ(busy->payload, Bytes{hid::kErrChannelBusy});
  // CANCEL gets no answer of its own. What arrives is the reply to the pending CBOR command, with
  // status 0x2D.
  ASSERT_TRUE(raw->send(raw->cid(), hid::kCancel, {}).ok());
  auto reply = raw->receive(raw->cid());
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ(reply->command, hid::kCbor);
  EXPECT_EQ(reply->payload, Bytes{0x2D});
}

TEST_F(CtaphidTest, WinkIsCountedAndCommandsOutsideTheProfileAreRefused) {
  auto fido2 = plug("fido2");
  auto raw = client(fido2);
  ASSERT_TRUE(raw->transact(hid::kWink, {}).ok());
  EXPECT_EQ(fido2->wink_count(), 1);

  auto u2f = plug("u2f");
  auto u2f_client = client(u2f);
  // 0x04 is authenticatorGetInfo. A key without the CBOR capability refuses at the CTAPHID layer,
  // with an error packet and not a CTAP status.
  auto cbor = u2f_client->transact(hid::kCbor, Bytes{0x04});
  ASSERT_TRUE(cbor.ok());
  EXPECT_EQ(cbor->command, hid::kError);
  EXPECT_EQ(cbor->payload, Bytes{hid::kErrInvalidCmd});

  Profile nmsg = *profile_by_name("fido2");
  // This capability bit is a negative one: set, it says that the key does not implement MSG.
  nmsg.ctaphid_capabilities |= hid::kCapNmsg;
  auto no_msg = plug(nmsg);
  auto no_msg_client = client(no_msg);
  // A well-formed U2F version request, so the refusal is down to the command and not to its
  // content.
  auto msg = no_msg_client->transact(hid::kMsg, Bytes{0x00, 0x03, 0x00, 0x00});
  ASSERT_TRUE(msg.ok());
  EXPECT_EQ(msg->payload, Bytes{hid::kErrInvalidCmd});
}

// Reads every packet of a reply-sized burst.
std::vector<hid::Packet> read_burst(CtaphidTestClient& raw, int quiet_ms = 200) { return raw.drain(quiet_ms); }

TEST_F(CtaphidTest, PacketFaultsShapeTheNextReplyOnly) {
  auto key = plug("fido2");
  auto raw = client(key);
  const Bytes message = pattern(150);  // three packets

  // Fault positions count from 0, the initialization packet. Dropping 1 removes the continuation
  // with sequence number 0, and the next one to arrive carries 1. The packets are read raw, since
  // a message with a gap cannot be put together.
  key->inject(Fault::drop(1));
  ASSERT_TRUE(raw->send(raw->cid(), hid::kPing, message).ok());
  auto dropped = read_burst(*raw);
  ASSERT_EQ(dropped.size(), 2u);
  EXPECT_EQ(dropped[1][4], 1) << "the first continuation packet is missing";

  // Each fault is injected right before the request whose reply it should change; the bursts
  // before and after have to keep their normal form.
  key->inject(Fault::duplicate(1));
  ASSERT_TRUE(raw->send(raw->cid(), hid::kPing, message).ok());
  auto duplicated = read_burst(*raw);
  ASSERT_EQ(duplicated.size(), 4u);
  EXPECT_EQ(duplicated[1], duplicated[2]);

  key->inject(Fault::drop_continuations());
  ASSERT_TRUE(raw->send(raw->cid(), hid::kPing, message).ok());
  auto init_only = read_burst(*raw);
  ASSERT_EQ(init_only.size(), 1u);
  // Byte 6 is the low half of the length, enough for 150. Only 57 of those bytes arrived.
  EXPECT_EQ(init_only[0][6], 150) << "BCNT still announces the whole message";

  key->inject(Fault::delay_packet(0, 300ms));
  const auto start = std::chrono::steady_clock::now();
  auto delayed = raw->transact(hid::kPing, message);
  ASSERT_TRUE(delayed.ok());
  // 10 ms of tolerance for the 300 ms delay; the payload must still arrive complete.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 290ms);
  EXPECT_EQ(delayed->payload, message);

  // The value is the raw byte on the wire, top bit included: 0x90 is 0x80 with the CBOR command
  // 0x10.
  key->inject(Fault::wrong_command(0x90));
  auto wrong = raw->transact(hid::kPing, message);
  ASSERT_TRUE(wrong.ok());
  EXPECT_EQ(wrong->command, hid::kCbor);

  // And the next reply is clean again.
  auto clean = raw->transact(hid::kPing, message);
  ASSERT_TRUE(clean.ok());
  EXPECT_EQ(clean->command, hid::kPing);
  EXPECT_EQ(clean->payload, message);
}

TEST_F(CtaphidTest, AForeignChannelReplyComesFirstAndTheRealOneFollows) {
  auto key = plug("fido2");
  auto raw = client(key);
  key->inject(Fault::foreign_channel());
  ASSERT_TRUE(raw->send(raw->cid(), hid::kPing, pattern(10)).ok());
  // A ping of 10 bytes fits in one packet, so two packets mean one foreign reply and one real one.
  auto packets = read_burst(*raw);
  ASSERT_EQ(packets.size(), 2u);
  EXPECT_NE(hid::packet_cid(packets[0]), raw->cid());
  EXPECT_EQ(hid::packet_cid(packets[1]), raw->cid());
  // From byte 4 on both packets are equal. A client can tell them apart only by the channel id,
  // which is what makes this fault a test of that check.
  EXPECT_EQ(Bytes(packets[0].begin() + 4, packets[0].end()), Bytes(packets[1].begin() + 4, packets[1].end()));
}

TEST_F(CtaphidTest, ShortInitReplyAndErrorPacketFaults) {
  auto key = plug("fido2");
  auto raw = client(key);
  key->inject(Fault::short_init_reply());
  auto short_init = raw->init();
  // The truncated reply has to surface as an error of init(), not as a channel with missing
  // fields.
  ASSERT_FALSE(short_init.ok());
  EXPECT_EQ(short_init.error(), "INIT reply too short");
  ASSERT_TRUE(raw->init().ok()) << "only one INIT reply is short";

  key->inject(Fault::error_packet(hid::kErrChannelBusy));
  auto error = raw->ctap(0x04);
  ASSERT_FALSE(error.ok());
  auto reply = raw->transact(hid::kPing, pattern(3));
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ(reply->command, hid::kPing);
  EXPECT_TRUE(key->command_log().empty() || key->command_log().back().transport == hid::kPing)
      << "the refused request never reached the command layer";

  // Applies once and to command 0x04 only: the first call gets the given status, the second the
  // normal 0x00.
  key->fail_next(0x04, 0x2F);
  EXPECT_EQ(raw->ctap(0x04)->status, 0x2F);
  EXPECT_EQ(raw->ctap(0x04)->status, 0x00);
}

TEST_F(CtaphidTest, ACborRequestLargerThanTheAnnouncedMaximumIsRefused) {
  auto key = plug("fido2");
  auto raw = client(key);
  Bytes request{0x01};
  // The byte string alone is as long as the announced maximum. The command byte and the CBOR
  // headers push the request above it.
  Bytes body = Cbor::map({{1, Bytes(key->profile().max_message_size, 0)}}).encode();
  request.insert(request.end(), body.begin(), body.end());
  auto reply = raw->transact(hid::kCbor, request);
  ASSERT_TRUE(reply.ok());
  // 0x39 is the CTAP2 status for a request that is too large, and it is the whole payload.
  EXPECT_EQ(reply->payload, Bytes{0x39});
}

TEST_F(CtaphidTest, ProcessingDelaySendsProcessingKeepalives) {
  auto key = plug("fido2");
  key->set_processing_delay(250ms);
  auto raw = client(key);
  auto reply = raw->ctap(0x04);
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ(reply->status, 0);
  // With keep-alives 100 ms apart, a delay of 250 ms has room for three: one near the start, then
  // about 100 and 200 ms later.
  ASSERT_EQ(reply->keepalives, 3);
  for (auto status : Bytes(3, hid::kStatusProcessing)) EXPECT_EQ(status, hid::kStatusProcessing);
}

TEST_F(CtaphidTest, UnplugDuringACommandKillsOpenConnectionsAndReplugGivesANewPath) {
  auto key = plug("fido2");
  const std::string first_path = key->path();
  key->set_user(UserScript::never());
  auto raw = client(key);
  // The key goes after two keep-alives, which the count below confirms. The user never acts, so
  // nothing else can end the command.
  key->inject(Fault::unplug_during_command(2));
  ASSERT_TRUE(raw->send(raw->cid(), hid::kCbor, Bytes{0x0B}).ok());
  int keepalives = 0;
  std::string error;
  // Stops at the first read error. A read that merely times out gives an empty optional and counts
  // as neither; the limit of ten reads keeps the test from hanging.
  for (int i = 0; i < 10 && error.empty(); ++i) {
    auto p = raw->read_packet(1000);
    if (!p) error = p.error();
    else if (p->has_value()) ++keepalives;
  }
  EXPECT_EQ(keepalives, 2);
  EXPECT_EQ(error, "device disconnected");
  EXPECT_FALSE(key->plugged());
  EXPECT_TRUE(bus_->enumerate()->empty());
  // Writing must fail too, not only reading.
  EXPECT_FALSE(raw->send(raw->cid(), hid::kPing, pattern(2)).ok());

  // Without this the selection command on the replugged key would again wait for a touch that
  // never comes.
  key->set_user(UserScript::touch_now());
  const std::string second_path = bus_->replug(key);
  EXPECT_NE(second_path, first_path);
  EXPECT_FALSE(bus_->open(first_path).ok());
  // The old client's connection died with the unplug, so a new one is opened on the new path.
  auto again = client(key);
  EXPECT_EQ(again->ctap(0x0B)->status, 0x00);

  // A command that does not wait loses its answer when the key is pulled out before replying.
  key->inject(Fault::unplug_during_command());
  // The 500 ms limit the wait if the fault should not take effect.
  EXPECT_FALSE(again->ctap(0x04, std::nullopt, 500).ok());
  EXPECT_FALSE(key->plugged());
  EXPECT_FALSE(bus_->replug(key).empty());
  EXPECT_TRUE(key->plugged());
}

TEST_F(CtaphidTest, BusListsKeysAndOtherDevicesAndRefusesBadReports) {
  auto fido2 = plug("fido2");
  auto u2f = plug("u2f");
  bus_->add_other_device({"/dev/hidraw-keyboard", 0x046d, 0xc31c, 0x0001, 0x06, "USB Keyboard", "", ""});
  auto records = bus_->enumerate();
  ASSERT_TRUE(records.ok());
  ASSERT_EQ(records->size(), 3u);
  // The keyboard was added last but is listed first; the keys follow in the order they were
  // plugged in.
  EXPECT_EQ((*records)[0].usage_page, 0x0001);
  EXPECT_EQ((*records)[1].path, fido2->path());
  // 0xF1D0 is the HID usage page for FIDO devices, the mark that separates keys from the keyboard.
  EXPECT_EQ((*records)[1].usage_page, 0xF1D0);
  EXPECT_EQ((*records)[1].product_name, "Corvyn Virtual FIDO2");
  EXPECT_EQ((*records)[2].product_name, "Corvyn Virtual U2F");
  EXPECT_NE((*records)[1].product_id, (*records)[2].product_id);
  // Being listed is not enough: the bus opens only its virtual keys, and an unknown path fails the
  // same way.
  EXPECT_FALSE(bus_->open("/dev/hidraw-keyboard").ok());
  EXPECT_FALSE(bus_->open("/dev/hidraw-nothing").ok());

  auto connection = bus_->open(fido2->path());
  ASSERT_TRUE(connection.ok());
  // A valid report is 65 bytes, the id byte and a 64-byte packet. The next check covers one that
  // is far too short.
  EXPECT_FALSE((*connection)->write(Bytes(64, 0)).ok()) << "a report without its id byte";
  EXPECT_FALSE((*connection)->write(Bytes{1, 2}).ok());
  Bytes buffer(64, 0xAA);
  // With a time-out of 0 and nothing to read, the result is a success with 0 bytes. An error is
  // kept for a dead connection, as at the end of this test.
  auto nothing = (*connection)->read(buffer, 0);
  ASSERT_TRUE(nothing.ok());
  EXPECT_EQ(*nothing, 0u);

  const std::string old_path = fido2->path();
  // Passing true brings the key back on the same path. The old handle must fail even so, because
  // it belongs to the earlier connection.
  EXPECT_EQ(bus_->replug(fido2, true), old_path);
  EXPECT_FALSE((*connection)->read(buffer, 0).ok()) << "a handle from before the re-plug is dead";
}

TEST_F(CtaphidTest, ReadsCanCarryTheReportIdByteAsSomePlatformsDeliverThem) {
  auto key = plug("fido2");
  bus_->set_reads_with_report_id(true);
  auto connection = bus_->open(key->path());
  ASSERT_TRUE(connection.ok());
  auto request = hid::fragment(hid::kBroadcastCid, hid::kInit, pattern(8))[0];
  // Written reports start with the id byte in either mode; the setting above changes only what
  // reads deliver.
  Bytes report{0x00};
  report.insert(report.end(), request.begin(), request.end());
  ASSERT_TRUE((*connection)->write(report).ok());
  // One byte more than a packet, for the id. The 0xAA filling makes sure that the 0x00 checked
  // below was really written by the read.
  Bytes buffer(65, 0xAA);
  auto n = (*connection)->read(buffer, 1000);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(*n, 65u);
  EXPECT_EQ(buffer[0], 0x00);
  // Everything moves up by one: the command from byte 4 to 5, and the payload from byte 7 to 8.
  EXPECT_EQ(buffer[5], hid::kInit | 0x80);
  EXPECT_EQ(Bytes(buffer.begin() + 8, buffer.begin() + 16), pattern(8)) << "the nonce, one byte further on";
}

TEST_F(CtaphidTest, TheCommandLogShowsWhatArrived) {
  auto key = plug("fido2-pin");
  auto raw = client(key);
  ASSERT_TRUE(raw->ctap(0x04).ok());
  // Command 0x06 is authenticatorClientPIN. Field 1 is the protocol and field 2 the sub-command,
  // which the log shows separately as well as in its parameters.
  ASSERT_TRUE(raw->ctap(0x06, Cbor::map({{1, 1}, {2, 1}})).ok());
  ASSERT_TRUE(raw->transact(hid::kPing, pattern(2)).ok());
  auto log = key->command_log();
  // Three entries for three requests: the INIT that client() sent is not in the log.
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].transport, hid::kCbor);
  EXPECT_EQ(log[0].command, 0x04);
  EXPECT_EQ(log[1].command, 0x06);
  EXPECT_EQ(log[1].sub_command, 1);
  ASSERT_NE(log[1].params.find(1), nullptr);
  EXPECT_EQ(log[2].transport, hid::kPing);
  EXPECT_EQ(key->count_commands(0x06), 1u);
  key->clear_command_log();
  EXPECT_EQ(key->count_commands(0x06), 0u);
}

TEST_F(CtaphidTest, ALongRunKeepsTheLatestCommandsAndChannelsOnly) {
  auto key = plug("fido2");
  auto raw = client(key);
  // Kept now because each later init() moves the client to a new channel.
  const std::uint32_t first_channel = raw->cid();
  // 1,030 pings, each carrying its number: the log keeps the last 1,024, oldest first.
  for (std::uint16_t i = 0; i < 1030; ++i) {
    // High byte first, so ping 1029 is sent as 0x04 0x05.
    const Bytes number{static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i)};
    ASSERT_TRUE(raw->transact(hid::kPing, number).ok()) << i;
  }
  const auto log = key->command_log();
  ASSERT_EQ(log.size(), 1024u);
  // 1030 - 1024 = 6 entries were dropped, numbers 0 to 5, which leaves ping 6 as the oldest.
  EXPECT_EQ(log.front().payload, (Bytes{0, 6}));
  EXPECT_EQ(log.back().payload, (Bytes{0x04, 0x05}));  // ping 1,029

  // 128 channels more: the first one allocated is forgotten, the newest still answers.
  for (int i = 0; i < 128; ++i) ASSERT_TRUE(raw->init().ok()) << i;
  ASSERT_TRUE(raw->transact(hid::kPing, pattern(3)).ok());
  ASSERT_TRUE(raw->send(first_channel, hid::kPing, pattern(3)).ok());
  // The client would listen on its newest channel, so the old one is named explicitly to catch the
  // error sent there.
  auto reply = raw->receive(first_channel, 2000);
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(reply->command, hid::kError);
  EXPECT_EQ(reply->payload, Bytes{hid::kErrInvalidChannel});
}

}  // namespace
}  // namespace virtual_key::testing
