// The reset's own CTAPHID exchange against a scripted connection: the INIT answer checks, the touch wait's
// polls (keep-alives, foreign channels, short reports, the report-id byte) and the mapping of the answer.
#include "operations/reset.h"

#include <gtest/gtest.h>

#include "fake_connection.h"
#include "transport/ctaphid.h"
#include "transport/statics.h"

namespace qxv_fido_core::fido {
namespace {

using testing::FakeConnection;
using testing::Packet;
using testing::ReadStep;
using testing::init_packet;

// The channel that the scripted INIT answer assigns; the reset has to be sent on it and its answer
// accepted only from it.
const ChannelId kCid{0x11, 0x22, 0x33, 0x44};
const ChannelId kOtherCid{0x55, 0x66, 0x77, 0x88};

const std::string kTouchTimeout = "キーのタッチが確認できず、タイムアウトしました。";
const std::string kInitShort = "CTAPHID_INIT 応答パケットが短すぎます。";

// The INIT answer to `request`: the nonce echoed, then the channel id, versions and capabilities.
Packet init_answer(const Packet& request, std::size_t bcnt = 17, const ChannelId& on = kBroadcastChannel) {
  // The responder sees the packet without its report-id byte: channel in bytes 0 to 3, command in
  // 4, length in 5 and 6, so the 8-byte nonce is bytes 7 to 14.
  Bytes payload(request.begin() + 7, request.begin() + 15);
  payload.insert(payload.end(), kCid.begin(), kCid.end());
  // Five more bytes bring the payload to 8 + 4 + 5 = 17, the default of `bcnt`.
  payload.insert(payload.end(), {2, 5, 4, 3, 0x05});
  // The declared length is passed separately from the payload, which lets a test announce 16 bytes
  // while 17 are really there.
  return init_packet(on, 0x86, bcnt, payload);
}

// A CBOR answer whose one payload byte is the CTAP2 status; zero means success.
Packet status_packet(std::uint8_t status, const ChannelId& cid = kCid) {
  const Bytes payload{status};
  return init_packet(cid, 0x90, 1, payload);
}

// The key sends this while it waits for the touch; it carries no result, so the reset has to keep
// polling.
Packet keepalive(const ChannelId& cid = kCid) {
  const Bytes payload{0x02};
  return init_packet(cid, 0xBB, 1, payload);
}

// A step holds either a packet or an error text. An empty step is a read that brings nothing, and
// one with only the text is a failed read.
ReadStep report(Packet packet) { return {std::move(packet), std::nullopt}; }

// A connection whose key answers INIT as given and then hands out `after_reset` once the reset is written.
struct ScriptedKey {
  // Declared before `connection`, which is built from it; members are initialised in declaration
  // order.
  std::shared_ptr<corvyn::ManualClock> clock = std::make_shared<corvyn::ManualClock>();
  FakeConnection connection{clock};
  std::vector<ReadStep> after_reset;
  std::function<std::vector<ReadStep>(const Packet&)> init_reply = [](const Packet& request) {
    return std::vector<ReadStep>{report(init_answer(request))};
  };

  // The responder captures `this`, so a ScriptedKey must stay where it was constructed. It looks
  // up `init_reply` and `after_reset` at the time of each write, which lets a test fill them in
  // afterwards.
  ScriptedKey() {
    connection.responder = [this](const Packet& packet) {
      // Any command other than INIT is answered as the reset. The conditional yields a temporary
      // vector on either branch, and the reference keeps it alive to the end of the lambda.
      const auto& steps = packet[4] == 0x86 ? init_reply(packet) : after_reset;
      connection.reads.insert(connection.reads.end(), steps.begin(), steps.end());
      // The steps go straight into the read queue instead of being returned, because returned
      // packets could not express silence or a read failure.
      return std::vector<Packet>{};
    };
  }
};

// The cancel flag is shared by the whole process, so it is cleared on both sides of each test; a
// flag left set would end the next touch wait at once.
class ResetExchange : public ::testing::Test {
 protected:
  void SetUp() override { set_flag(RESET_CANCELLED, false); }
  void TearDown() override { set_flag(RESET_CANCELLED, false); }
};

TEST_F(ResetExchange, SendsInitThenTheResetOnTheNewChannel) {
  ScriptedKey key;
  key.after_reset = {report(status_packet(0x00))};
  ASSERT_TRUE(reset_over_connection(key.connection));
  ASSERT_EQ(key.connection.writes.size(), 2u);
  const Packet& init = key.connection.writes[0];
  // One report-id byte followed by a 64-byte report.
  ASSERT_EQ(init.size(), 65u);
  // INIT goes to the broadcast channel, since no channel has been assigned yet, and announces the
  // 8 nonce bytes.
  EXPECT_EQ(Packet(init.begin(), init.begin() + 8), (Packet{0, 0xFF, 0xFF, 0xFF, 0xFF, 0x86, 0, 8}));
  EXPECT_EQ(init[8 + 6] & 0xF0, 0x40);  // the nonce is the head of a version-4 UUID
  Packet reset(65, 0);
  // The remaining bytes stay zero, so comparing the whole packet also checks the padding and the
  // high length byte.
  reset[1] = 0x11, reset[2] = 0x22, reset[3] = 0x33, reset[4] = 0x44, reset[5] = 0x90, reset[7] = 1, reset[8] = 0x07;
  EXPECT_EQ(key.connection.writes[1], reset);
}

TEST_F(ResetExchange, TheAnswerAndWhatComesBeforeIt) {
  // A leading zero moves each field one place to the right; the reader has to notice this, or it
  // would look for the channel and status at the wrong offsets.
  Packet with_report_id{0};
  const Packet denied = status_packet(0x30);
  with_report_id.insert(with_report_id.end(), denied.begin(), denied.end());
  // 299 keep-alives plus the answer make exactly 300 polls, the last number that still succeeds.
  const std::vector<ReadStep> keepalives_then_ok = [] {
    std::vector<ReadStep> steps(299, report(keepalive()));
    steps.push_back(report(status_packet(0x00)));
    return steps;
  }();
  // With 300 keep-alives the polls are used up before the queued success is reached, so the wait
  // ends as a time-out.
  const std::vector<ReadStep> too_many_keepalives = [] {
    std::vector<ReadStep> steps(300, report(keepalive()));
    steps.push_back(report(status_packet(0x00)));
    return steps;
  }();
  // The foreign-channel case puts a denial in front of the success, so accepting the wrong channel
  // would change the outcome. The short report is 7 bytes long and ends just before index 7, where
  // the status would be.
  const struct {
    const char* name;
    std::vector<ReadStep> after_reset;
    std::string error;  // empty: the reset succeeds
  } cases[] = {
      {"touched", {report(status_packet(0x00))}, ""},
      {"keep-alives and silence first", {report(keepalive()), {}, report(keepalive()), report(status_packet(0x00))}, ""},
      {"299 keep-alives leave room for the answer", keepalives_then_ok, ""},
      {"every keep-alive counts as a poll", too_many_keepalives, kTouchTimeout},
      {"nothing ever comes", {}, kTouchTimeout},
      {"denied", {report(status_packet(0x27))}, "初期化操作が拒否またはキャンセルされました。"},
      {"the key's touch time-out", {report(status_packet(0x2F))}, kTouchTimeout},
      {"outside the power-up window", {report(status_packet(0x30))},
       "セキュリティキーの初期化は、PCに挿入してから10秒以内に実行する必要があります。再度手順をやり直してください。"},
      {"another status", {report(status_packet(0x31))}, "初期化中にエラーが発生しました (CTAP2 エラーコード: 0x31)"},
      {"error packet", {report(init_packet(kCid, 0xBF, 1, Bytes{0x06}))}, "CTAPHID 通信エラー (エラーコード: 0x06)"},
      {"an answer without a status byte", {report(init_packet(kCid, 0x90, 0, Bytes{}))},
       "初期化中にエラーが発生しました (セキュリティキーの応答にステータスがありません)"},
      {"read failure", {{std::nullopt, "device gone"}}, "デバイス応答の読み取りに失敗しました: device gone"},
      // Another application's answer on its own channel is not ours.
      {"foreign channel", {report(status_packet(0x27, kOtherCid)), report(status_packet(0x00))}, ""},
      // A report too short to carry a status is not read past its end.
      {"short report", {report(Packet{0x11, 0x22, 0x33, 0x44, 0x90, 0x00, 0x01}), report(status_packet(0x00))}, ""},
      {"report-id byte first", {report(with_report_id)},
       "セキュリティキーの初期化は、PCに挿入してから10秒以内に実行する必要があります。再度手順をやり直してください。"},
  };
  for (const auto& c : cases) {
    ScriptedKey key;
    key.after_reset = c.after_reset;
    auto result = reset_over_connection(key.connection);
    if (c.error.empty()) {
      // The text after << is evaluated only when the expectation fails, so error() is not called
      // on a successful result.
      EXPECT_TRUE(result) << c.name << ": " << result.error();
    } else {
      ASSERT_FALSE(result) << c.name;
      EXPECT_EQ(result.error(), c.error) << c.name;
    }
  }
}

TEST_F(ResetExchange, InitAnswerChecks) {
  // Turns a function that makes one packet into a full INIT reply. `make` is captured by value
  // because the returned lambda outlives this call.
  const auto answer = [](std::function<Packet(const Packet&)> make) {
    return [make](const Packet& request) { return std::vector<ReadStep>{report(make(request))}; };
  };
  // The cut report keeps 20 bytes: 7 of header and 13 of payload, too few for the 17 announced.
  // Index 9 is the third nonce byte, and one changed byte is enough to fail the comparison. An
  // answer on another channel is skipped, not treated as an error.
  const struct {
    const char* name;
    std::function<std::vector<ReadStep>(const Packet&)> init_reply;
    std::string error;
  } cases[] = {
      {"no answer", [](const Packet&) { return std::vector<ReadStep>{}; }, "CTAPHID_INIT の応答がタイムアウトしました。"},
      {"read failure", [](const Packet&) { return std::vector<ReadStep>{{std::nullopt, "io"}}; },
       "CTAPHID_INIT 応答受信エラー: io"},
      {"16-byte answer", answer([](const Packet& r) { return init_answer(r, 16); }), kInitShort},
      {"report cut short", answer([](const Packet& r) {
         Packet p = init_answer(r);
         p.resize(20);
         return p;
       }), kInitShort},
      {"other nonce", answer([](const Packet& r) {
         Packet p = init_answer(r);
         p[9] ^= 0xFF;
         return p;
       }), "CTAPHID_INIT の nonce 検証に失敗しました。"},
      {"another channel's answer first",
       [](const Packet& r) { return std::vector<ReadStep>{report(init_answer(r, 17, kOtherCid)), report(init_answer(r))}; },
       ""},
      {"report-id byte first", answer([](const Packet& r) {
         Packet p{0};
         const Packet a = init_answer(r);
         p.insert(p.end(), a.begin(), a.end());
         return p;
       }), ""},
  };
  for (const auto& c : cases) {
    ScriptedKey key;
    key.init_reply = c.init_reply;
    // The reset would succeed if it were sent, so a failure can come only from the INIT step.
    key.after_reset = {report(status_packet(0x00))};
    auto result = reset_over_connection(key.connection);
    if (c.error.empty()) {
      EXPECT_TRUE(result) << c.name << ": " << result.error();
      EXPECT_EQ(key.connection.writes.size(), 2u) << c.name;
    } else {
      ASSERT_FALSE(result) << c.name;
      EXPECT_EQ(result.error(), c.error) << c.name;
      EXPECT_EQ(key.connection.writes.size(), 1u) << c.name << ": no reset after a failed INIT";
    }
  }
}

TEST_F(ResetExchange, WriteFailuresNameTheirStep) {
  {
    ScriptedKey key;
    key.connection.write_error = "pipe";
    auto result = reset_over_connection(key.connection);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "CTAPHID_INIT 送信エラー: pipe");
  }
  {
    ScriptedKey key;
    // The first write must succeed, so the error is set from inside the reply to it; the next
    // write, the reset itself, is then the one that fails.
    key.init_reply = [&key](const Packet& request) {
      key.connection.write_error = "pipe";  // the key is gone once it answered INIT
      return std::vector<ReadStep>{report(init_answer(request))};
    };
    auto result = reset_over_connection(key.connection);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "リセットコマンド送信エラー: pipe");
  }
}

TEST_F(ResetExchange, TheCancelFlagEndsTheTouchWaitBeforeTheNextRead) {
  ScriptedKey key;
  key.after_reset = {report(status_packet(0x00))};
  // Set before the call, which shows that the exchange does not clear the flag when it starts.
  // INIT still completes, as the flag is looked at only in the touch wait.
  set_flag(RESET_CANCELLED, true);
  auto result = reset_over_connection(key.connection);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "初期化操作がキャンセルされました。");
  // Two answers were queued, one per write. One left over means that INIT was read and the reset
  // was already sent when the cancel took effect.
  EXPECT_EQ(key.connection.reads.size(), 1u);  // the answer was never read
}

}  // namespace
}  // namespace qxv_fido_core::fido
