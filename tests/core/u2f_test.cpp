// U2F messages against a key whose answers (data and status word) the test scripts.
#include "transport/u2f.h"

#include <gtest/gtest.h>

#include "fake_connection.h"
#include "transport/ctaphid.h"

namespace qxv_fido_core::fido {
namespace {

using testing::FakeConnection;
using testing::Packet;

const ChannelId kCid{0x01, 0x02, 0x03, 0x04};

// Held through a shared pointer by both the test and the responder, so a test can change the
// answers between calls and inspect what arrived. `answers` must not be empty when a request comes
// in.
struct ScriptedU2fKey {
  std::vector<Bytes> answers;  // response data followed by the SW, one per APDU
  std::vector<Bytes> apdus;    // what arrived
};

// A raw channel whose key answers each CTAPHID_MSG with the next scripted answer; the last repeats.
RawKeyChannel channel_for(std::shared_ptr<ScriptedU2fKey> key, std::shared_ptr<corvyn::ManualClock> clock = nullptr) {
  auto device = std::make_unique<FakeConnection>(clock);
  // Only the initialisation packet is kept: the APDU header and the first bytes of its data.
  device->responder = [key](const Packet& request) {
    // The shift binds tighter than the |, so this joins the high and low length bytes: 0x01 and
    // 0x2C give 300.
    const std::size_t bcnt = static_cast<std::size_t>(request[5]) << 8 | request[6];
    // An initialisation packet has room for 64 - 7 = 57 payload bytes; longer messages are cut
    // here, which is enough for the checks on header and length.
    Bytes apdu(request.begin() + 7, request.begin() + 7 + std::min<std::size_t>(bcnt, 57));
    key->apdus.push_back(apdu);
    // The APDU just stored sets the position, so the first one takes answer 0. The cap makes the
    // last answer repeat, which gives a key that stays in one state.
    const std::size_t index = std::min(key->apdus.size() - 1, key->answers.size() - 1);
    return testing::reply_packets(kCid, kCtaphidMsg, key->answers[index]);
  };
  RawKeyChannel channel;
  channel.device = std::move(device);
  // The channel id is set directly, so no INIT exchange takes place and the first recorded packet
  // already holds an APDU.
  channel.cid = kCid;
  return channel;
}

// Appends the status word high byte first: 0x6D00 becomes 0x6D, 0x00 after the data.
Bytes sw(std::uint16_t word, Bytes data = {}) {
  data.push_back(static_cast<std::uint8_t>(word >> 8));
  data.push_back(static_cast<std::uint8_t>(word & 0xFF));
  return data;
}

const U2fParameter kApplication{0xAA};

TEST(U2f, VersionIsTrimmedAndBadStatusWordsFail) {
  // Spaces, tabs and line ends are removed on either side, so each variant must give the same
  // version.
  for (const std::string text : {"U2F_V2", "U2F_V2  ", "U2F_V2\r\n", " U2F_V2\t"}) {
    auto key = std::make_shared<ScriptedU2fKey>();
    key->answers = {sw(kSwNoError, Bytes(text.begin(), text.end()))};
    auto channel = channel_for(key);
    auto version = u2f_get_version(channel);
    ASSERT_TRUE(version) << version.error();
    EXPECT_EQ(*version, "U2F_V2");
    // The whole header is compared: instruction 0x03, no parameters and an extended length of
    // zero.
    EXPECT_EQ(key->apdus.at(0), (Bytes{0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00}));
  }
  auto key = std::make_shared<ScriptedU2fKey>();
  key->answers = {sw(0x6D00)};
  auto channel = channel_for(key);
  EXPECT_EQ(u2f_get_version(channel).error(), "U2F_VERSION が失敗しました: SW=0x6d00");

  // The same key continues with a new script; its second APDU still gets this single answer. One
  // byte cannot hold a status word, so the reply is refused before any status is judged.
  key->answers = {Bytes{0x90}};
  EXPECT_EQ(u2f_get_version(channel).error(), "U2F 応答が短すぎます。");
}

TEST(U2f, CheckOnlyAuthenticationRecognisesOnConditionsNotSatisfiedOrSuccess) {
  // Conditions-not-satisfied means that the key knows the handle and lacks only a touch, so it
  // counts as known just like success. Any other word, even the general failure 0x6F00, gives
  // false and not an error.
  const struct {
    std::uint16_t sw;
    bool known;
  } cases[] = {{kSwConditionsNotSatisfied, true}, {kSwNoError, true}, {kSwWrongData, false}, {0x6F00, false}};
  for (const auto& c : cases) {
    auto key = std::make_shared<ScriptedU2fKey>();
    key->answers = {sw(c.sw)};
    auto channel = channel_for(key);
    const Bytes handle(40, 0x11);
    auto known = u2f_check_key_handle(channel, kApplication, handle);
    ASSERT_TRUE(known) << known.error();
    EXPECT_EQ(*known, c.known) << std::hex << c.sw;
    ASSERT_EQ(key->apdus.size(), 1u);
    const Bytes& apdu = key->apdus[0];
    EXPECT_EQ(apdu[1], kU2fAuthenticate);
    // The check-only control byte asks about the handle without waiting for a touch.
    EXPECT_EQ(apdu[2], 0x07);
    // Two 32-byte parameters, one length byte and the 40-byte handle make 105, read from the low
    // two bytes of the three-byte length.
    EXPECT_EQ((apdu[5] << 8 | apdu[6]), 32 + 32 + 1 + 40);
  }
}

TEST(U2f, KeyHandlesLongerThan255BytesAreRefusedBeforeSending) {
  auto key = std::make_shared<ScriptedU2fKey>();
  key->answers = {sw(kSwNoError)};
  auto channel = channel_for(key);
  // The handle's length travels in a single byte, where 300 would turn into 44; the refusal has to
  // come before the request is built.
  const Bytes handle(300, 0x22);
  auto known = u2f_check_key_handle(channel, kApplication, handle);
  ASSERT_FALSE(known);
  EXPECT_EQ(known.error(), "U2F の Key Handle が長すぎます (300 バイト、上限は 255 バイト)。");
  auto enforced = u2f_authenticate_enforce(channel, kApplication, handle);
  ASSERT_FALSE(enforced);
  // Checked after both calls, so neither of them sent anything.
  EXPECT_TRUE(key->apdus.empty());

  // The largest length that fits. It is stored at offset 64, after the two 32-byte parameters, and
  // the request comes to 64 + 1 + 255 = 320 bytes.
  const Bytes longest(255, 0x22);
  auto request = u2f_authenticate_request(U2fParameter{}, kApplication, longest);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->at(64), 255);
  EXPECT_EQ(request->size(), 64u + 1 + 255);
}

// The touch wait measures its deadline on the process clock, so that is replaced for each test and
// put back afterwards. The fake connection gets the same clock, which keeps both views of time
// together.
class U2fTouchTest : public ::testing::Test {
 protected:
  void SetUp() override { corvyn::set_process_clock(clock_); }
  void TearDown() override { corvyn::set_process_clock(nullptr); }
  std::shared_ptr<corvyn::ManualClock> clock_ = std::make_shared<corvyn::ManualClock>();
};

TEST_F(U2fTouchTest, EnforcedAuthenticationPollsUntilTouchOrDeadline) {
  auto key = std::make_shared<ScriptedU2fKey>();
  key->answers = {sw(kSwConditionsNotSatisfied), sw(kSwConditionsNotSatisfied), sw(kSwNoError, Bytes(70, 1))};
  auto channel = channel_for(key, clock_);
  auto touched = u2f_authenticate_enforce(channel, kApplication, Bytes(64, 3));
  ASSERT_TRUE(touched) << touched.error();
  EXPECT_TRUE(*touched);
  ASSERT_EQ(key->apdus.size(), 3u);
  // Only the first 57 bytes are stored, but they cover the 7-byte header and the whole 32-byte
  // challenge.
  EXPECT_EQ(key->apdus[0], key->apdus[2]);  // the same challenge in every poll
  EXPECT_EQ(key->apdus[0][2], 0x03);

  key->answers = {sw(kSwWrongData)};
  // Also restarts the script, because the position of the next answer follows from the number of
  // recorded APDUs.
  key->apdus.clear();
  // Wrong data is the key's way of saying that the handle is not its own, so the call succeeds
  // with false.
  EXPECT_FALSE(*u2f_authenticate_enforce(channel, kApplication, Bytes(64, 3)));

  key->answers = {sw(0x6F00)};
  key->apdus.clear();
  EXPECT_EQ(u2f_authenticate_enforce(channel, kApplication, Bytes(64, 3)).error(), "U2F 照合に失敗しました (SW=0x6f00)");

  // The one answer repeats, so the key never sees a touch and only the deadline can end the wait.
  key->answers = {sw(kSwConditionsNotSatisfied)};
  key->apdus.clear();
  const auto start = clock_->now();
  auto timed_out = u2f_authenticate_enforce(channel, kApplication, Bytes(64, 3));
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error(), "USER_ACTION_TIMEOUT: キーのタッチ待機時間がタイムアウトしました。");
  // The wait has to last the full 30 seconds but may overrun by less than 250 ms. This is manual
  // time, so the test itself does not take that long.
  EXPECT_GE(clock_->now() - start, std::chrono::seconds(30));
  EXPECT_LT(clock_->now() - start, std::chrono::milliseconds(30250));
}

// Byte 0 is the reserved byte, 1 to 65 the public key, 66 the handle length and 67 onwards the
// handle. Each handle byte holds its own offset, so a handle copied from the wrong place is
// noticed. A `total` of 66 leaves out the length byte, and one smaller than the announced handle
// cuts it short.
Bytes register_reply(std::size_t handle_length, std::size_t total, std::uint8_t reserved = 0x05) {
  Bytes data(total, 0x44);
  data[0] = reserved;
  if (total > 66) data[66] = static_cast<std::uint8_t>(handle_length);
  for (std::size_t i = 67; i < total && i < 67 + handle_length; ++i) data[i] = static_cast<std::uint8_t>(i);
  return data;
}

TEST_F(U2fTouchTest, RegistrationOutcomes) {
  // The expected handle holds the offsets 67 to 98, as register_reply writes them.
  Bytes handle_of_32(32);
  for (std::size_t i = 0; i < 32; ++i) handle_of_32[i] = static_cast<std::uint8_t>(67 + i);
  // 0x6985 repeats the request with the same control byte, whereas 0x6A86 switches from 3 to 0
  // once and a second refusal is final. The bounds are tested closely: 66 bytes lack the length
  // byte, 67 bytes carry a zero length, and 67 + 39 bytes miss the last byte of a 40-byte handle.
  // Bytes after the handle do no harm.
  const struct {
    const char* name;
    std::vector<Bytes> answers;
    std::optional<Bytes> handle;
    std::string error;
    std::vector<std::uint8_t> p1s;
  } cases[] = {
      {"touch after polls", {sw(0x6985), sw(0x9000, register_reply(32, 67 + 32 + 80))}, handle_of_32, "", {3, 3}},
      {"P1 refused once", {sw(0x6A86), sw(0x9000, register_reply(32, 67 + 32))}, handle_of_32, "", {3, 0}},
      {"P1 refused twice", {sw(0x6A86), sw(0x6A86)}, std::nullopt, "U2F 登録に失敗しました (SW=0x6a86)", {3, 0}},
      {"unsupported", {sw(0x6D00)}, std::nullopt, "U2F_UNSUPPORTED: このキーは U2F 登録に対応していません。", {3}},
      {"class unsupported", {sw(0x6E00)}, std::nullopt, "U2F_UNSUPPORTED: このキーは U2F 登録に対応していません。", {3}},
      {"other status", {sw(0x6F00)}, std::nullopt, "U2F 登録に失敗しました (SW=0x6f00)", {3}},
      {"66 bytes", {sw(0x9000, register_reply(0, 66))}, std::nullopt, "U2F 登録応答が短すぎます。", {3}},
      {"67 bytes, no handle", {sw(0x9000, register_reply(0, 67))}, std::nullopt, "U2F 登録応答の Key Handle が不正です。", {3}},
      {"handle cut short", {sw(0x9000, register_reply(40, 67 + 39))}, std::nullopt, "U2F 登録応答の Key Handle が不正です。", {3}},
      {"reserved byte", {sw(0x9000, register_reply(32, 120, 0x04))}, std::nullopt, "U2F 登録応答の予約バイトが不正です: 0x04", {3}},
  };
  for (const auto& c : cases) {
    auto key = std::make_shared<ScriptedU2fKey>();
    key->answers = c.answers;
    auto channel = channel_for(key, clock_);
    auto handle = u2f_register_throwaway(channel, kApplication);
    if (c.handle) {
      ASSERT_TRUE(handle) << c.name << ": " << handle.error();
      EXPECT_EQ(*handle, *c.handle) << c.name;
    } else {
      ASSERT_FALSE(handle) << c.name;
      EXPECT_EQ(handle.error(), c.error) << c.name;
    }
    std::vector<std::uint8_t> p1s;
    for (const auto& apdu : key->apdus) p1s.push_back(apdu[2]);
    // Comparing the full list checks the number of requests as well, so a retry too many fails
    // even when the outcome is right.
    EXPECT_EQ(p1s, c.p1s) << c.name;
  }

  auto key = std::make_shared<ScriptedU2fKey>();
  // A key that is never touched: registration ends with the same time-out text as authentication.
  key->answers = {sw(0x6985)};
  auto channel = channel_for(key, clock_);
  EXPECT_EQ(u2f_register_throwaway(channel, kApplication).error(),
            "USER_ACTION_TIMEOUT: キーのタッチ待機時間がタイムアウトしました。");
}

}  // namespace
}  // namespace qxv_fido_core::fido
