// The raw command against the virtual authenticator: the packet trace, keep-alive events, decoded replies,
// and replies that come on another channel, cut short or as an error packet.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>

#include "operations/raw_command.h"
#include "qxv_fido_core/service.h"
#include "virtual_bus_fixture.h"
#include "virtual_key/pass_through.h"

namespace qxv_fido_core::fido {
namespace {

// Runs a hook just before the command's first packet leaves (after CTAPHID_INIT), so that a fault can be
// aimed at the command's reply rather than at the INIT reply.
class HookedConnection : public virtual_key::PassThroughConnection {
 public:
  // The hook is kept by reference, so the connection sees whatever the test has assigned by the
  // time of the write. The referenced function object must outlive the connection.
  HookedConnection(std::unique_ptr<hid::HidConnection> opened, std::function<void()>& hook)
      : PassThroughConnection(std::move(opened)), hook_(hook) {}
  corvyn::Result<std::size_t> write(std::span<const std::uint8_t> report) override {
    // Byte 0 is the report ID and bytes 1 to 4 are the channel, so the command byte is at 5. The
    // report must have at least six bytes.
    const std::uint8_t command = report[5];
    // The high bit tells a first packet from a continuation, whose sequence number stays below
    // 0x80, and 0x86 is CTAPHID_INIT. The exchange empties the hook before calling it, so it runs
    // once. It runs ahead of the forwarded write, so the fault is in place when the key gets the
    // command.
    if (hook_ && (command & 0x80) && command != 0x86) std::exchange(hook_, nullptr)();
    return PassThroughConnection::write(report);
  }

 private:
  std::function<void()>& hook_;
};

struct Events {
  std::vector<std::pair<std::string, corvyn::Json>> seen;
  // A static function with a context pointer, as the sink takes no capturing callable. The event
  // name is copied because a string_view does not own its text.
  static void record(void* context, std::string_view event, corvyn::Json payload) {
    static_cast<Events*>(context)->seen.emplace_back(std::string(event), std::move(payload));
  }
  // The sink holds a pointer to this object, which therefore must outlive each command that uses
  // it.
  EventSink sink() { return {this, &Events::record}; }
};

// By default the timeout is 3000 ms, which is a budget of 40 reads. Passing std::nullopt leaves
// the field empty so that the command's own default applies, and 0 gives the smallest budget of
// ten reads.
CtapCommandRequest request(std::string type, std::string payload, std::optional<std::uint64_t> timeout = 3000) {
  CtapCommandRequest r;
  r.command_type = std::move(type);
  r.payload_hex = std::move(payload);
  r.timeout_ms = timeout;
  return r;
}

std::vector<std::string> types(const CtapCommandResponse& response) {
  std::vector<std::string> list;
  for (const auto& p : response.packets) list.push_back(p.packet_type);
  return list;
}

// Builds a payload in the untidy form a user may type: upper case, a colon after each byte and a
// blank after every fourth. Five bytes give "00:01:02:03 04:". The varying values make lost or
// shifted bytes visible, which a constant fill would hide.
std::string pattern_hex(std::size_t n) {
  std::string hex;
  for (std::size_t i = 0; i < n; ++i) hex += fmt::format("{:02X}{}", i & 0xFF, i % 4 == 3 ? " " : ":");
  return hex;
}

// The same bytes in the form the response uses, lower case without separators, so an echo can be
// compared directly.
std::string lower_pattern_hex(std::size_t n) {
  std::string hex;
  for (std::size_t i = 0; i < n; ++i) hex += fmt::format("{:02x}", i & 0xFF);
  return hex;
}

class RawCommand : public testing::VirtualBusTest {
 protected:
  // Installs a backend that wraps each connection it opens in a HookedConnection. The lambda hands
  // over before_command_ by reference, so a hook assigned later in a test still takes effect.
  void SetUp() override {
    VirtualBusTest::SetUp();
    hid::set_hid_backend(std::make_shared<virtual_key::PassThroughBackend>(
        bus_, [this](auto opened) { return std::make_unique<HookedConnection>(std::move(opened), before_command_); }));
  }
  std::function<void()> before_command_;  // run once, before the next command's first packet is written
  Events events_;
};

TEST_F(RawCommand, GetInfoThroughTheServiceWithItsTraceAndDecodedReply) {
  auto key = plug("fido2");
  // Upper-case type, blanks around the payload and no timeout: the request goes through type
  // matching, stripping and the default budget at once. The response repeats the type as it was
  // given.
  CtapCommandRequest r = request("CBOR", " 04\n", std::nullopt);
  auto reply = execute_request(kind::ExecuteCtapCommand{r}, events_.sink());
  ASSERT_TRUE(reply) << reply.error();
  const corvyn::Json& j = *reply;
  EXPECT_EQ(j["success"], true);
  EXPECT_EQ(j["commandType"], "CBOR");
  EXPECT_EQ(j["cmdCode"], 0x90);
  EXPECT_EQ(j["statusCode"], 0);
  EXPECT_EQ(j["statusName"], "0x00 CTAP2_OK (成功)");
  EXPECT_EQ(j["errorMessage"], nullptr);
  EXPECT_EQ(j["decodedCbor"]["01 (versions)"], (corvyn::Json{"U2F_V2", "FIDO_2_0", "FIDO_2_1"}));
  EXPECT_EQ(j["decodedCbor"]["03 (aaguid)"], "c07f17105a6e4b119e1a3c22410d0001");
  EXPECT_EQ(j["decodedCbor"]["04 (options)"]["rk"], true);
  EXPECT_EQ(key->count_commands(0x04), 1u);

  const std::string cid = j["cid"];
  // Eight hex digits are the four channel bytes. The channel must come from the INIT reply and so
  // cannot be the broadcast channel ffffffff.
  ASSERT_EQ(cid.size(), 8u);
  EXPECT_NE(cid, "ffffffff");
  const auto& packets = j["packets"];
  // INIT, its reply, the command and at least two reply packets. The assertion stops the test
  // before the fixed indexes below could run past the end.
  ASSERT_GE(packets.size(), 5u);
  EXPECT_EQ(packets[0]["packetType"], "init");
  EXPECT_EQ(packets[0]["cid"], "ffffffff");
  // The INIT payload is an eight-byte nonce.
  EXPECT_EQ(packets[0]["payloadLen"], 8);
  // Fourteen digits cover the header: four channel bytes, the command 86 and the two length bytes
  // 0008.
  EXPECT_EQ(packets[0]["rawHex"].get<std::string>().substr(0, 14), "ffffffff860008");
  // 128 digits are 64 bytes, so the recorded packet leaves out the report ID that precedes it on
  // writing.
  EXPECT_EQ(packets[0]["rawHex"].get<std::string>().size(), 128u);
  EXPECT_EQ(packets[1]["packetType"], "init_resp");
  EXPECT_EQ(packets[1]["direction"], "rx");
  EXPECT_EQ(packets[1]["cid"], cid);
  // 17 is the nonce of 8, the new channel of 4, the protocol version of 1, the device version of 3
  // and the capability byte.
  EXPECT_EQ(packets[1]["payloadLen"], 17);
  EXPECT_EQ(packets[2]["packetType"], "command_init");
  // After the channel come command 90, length 0001 and the single payload byte 04.
  EXPECT_EQ(packets[2]["rawHex"].get<std::string>().substr(0, 16), cid + "90000104");
  EXPECT_EQ(packets[2]["seq"], nullptr);
  EXPECT_EQ(packets[3]["packetType"], "response_init");
  EXPECT_EQ(packets[3]["cmd"], 0x90);
  // In a first packet payloadLen is the length declared for the whole message, not the part that
  // packet carries, which is why it can be compared with the full reply.
  const std::size_t total = packets[3]["payloadLen"];
  EXPECT_EQ(j["responseLen"], total);
  EXPECT_EQ(j["responseHex"].get<std::string>().size(), 2 * total);
  for (std::size_t i = 4; i < packets.size(); ++i) {
    EXPECT_EQ(packets[i]["packetType"], "response_cont");
    // Continuation numbers start at 0, and the first continuation is record 4.
    EXPECT_EQ(packets[i]["seq"], i - 4);
    EXPECT_EQ(packets[i]["cid"], cid);
  }
  EXPECT_TRUE(events_.seen.empty());
}

TEST_F(RawCommand, PingEchoesALongPayloadAndWinkBlinks) {
  auto key = plug("fido2");
  auto ping = execute_raw_command(request("ping", pattern_hex(150)), events_.sink());
  ASSERT_TRUE(ping) << ping.error();
  EXPECT_TRUE(ping->success);
  EXPECT_EQ(ping->cmd_code, 0x81);
  EXPECT_EQ(ping->response_hex, lower_pattern_hex(150));
  EXPECT_EQ(ping->response_len, 150u);
  // A ping reply is plain data, so no status byte is taken from it and nothing is decoded.
  EXPECT_FALSE(ping->status_code);
  EXPECT_FALSE(ping->status_name);
  EXPECT_FALSE(ping->decoded_cbor);
  EXPECT_EQ(types(*ping), (std::vector<std::string>{"init", "init_resp", "command_init", "command_cont", "command_cont",
                                                     "response_init", "response_cont", "response_cont"}));
  // A first packet holds 57 payload bytes and a continuation 59, so 150 splits into 57 + 59 + 34.
  // The first record shows the whole 150, the continuations only what they carry.
  EXPECT_EQ(ping->packets[2].payload_len, 150u);
  EXPECT_EQ(ping->packets[3].seq, 0);
  EXPECT_EQ(ping->packets[3].payload_len, 59u);
  EXPECT_EQ(ping->packets[4].seq, 1);
  EXPECT_EQ(ping->packets[4].payload_len, 34u);
  EXPECT_EQ(ping->packets[7].payload_len, 34u);

  // An empty payload is valid: one packet with length 0 goes out, and success does not need any
  // reply data.
  auto wink = execute_raw_command(request("wink", ""), events_.sink());
  ASSERT_TRUE(wink) << wink.error();
  EXPECT_TRUE(wink->success);
  EXPECT_EQ(wink->cmd_code, 0x88);
  EXPECT_EQ(wink->response_len, 0u);
  EXPECT_EQ(wink->packets[2].payload_len, 0u);
  EXPECT_EQ(key->wink_count(), 1);
}

TEST_F(RawCommand, ATouchWaitReportsEachKeepaliveAsAnEventAndARecord) {
  auto key = plug("fido2");
  // The script asks for two keep-alives before the touch, which gives the two records and two
  // events expected below.
  key->queue_user(virtual_key::UserScript::touch_after(2));
  auto reply = execute_raw_command(request("cbor", "0B"), events_.sink());
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_TRUE(reply->success);
  EXPECT_EQ(reply->status_code, 0);
  EXPECT_EQ(types(*reply), (std::vector<std::string>{"init", "init_resp", "command_init", "keepalive", "keepalive",
                                                      "response_init"}));
  // 0xBB is CTAPHID_KEEPALIVE, 0x3B with the high bit set. Its single payload byte is the status
  // that the event passes on.
  EXPECT_EQ(reply->packets[3].cmd, 0xBB);
  EXPECT_EQ(reply->packets[3].payload_len, 1u);
  ASSERT_EQ(events_.seen.size(), 2u);
  for (const auto& [name, payload] : events_.seen) {
    EXPECT_EQ(name, "ctap-keepalive");
    EXPECT_EQ(payload, (corvyn::Json{{"status", 2}, {"message", "キーのタッチを待機しています (User Presence needed)..."}}));
  }
}

TEST_F(RawCommand, AStatusOtherThanOkOrAnErrorPacketIsAFailedResponse) {
  auto key = plug("fido2");
  key->fail_next(0x04, 0x2E);
  auto status = execute_raw_command(request("cbor", "04"), events_.sink());
  // The call itself returns a value even though the key refused. Failure is carried by success and
  // error_message, so the trace stays available to the caller.
  ASSERT_TRUE(status) << status.error();
  EXPECT_FALSE(status->success);
  EXPECT_EQ(status->status_name, "0x2E CTAP2_ERR_NO_CREDENTIALS (クレデンシャルなし)");
  EXPECT_EQ(status->error_message, status->status_name);
  // The status byte stays part of response_hex even when nothing follows it.
  EXPECT_EQ(status->response_hex, "2e");
  EXPECT_FALSE(status->decoded_cbor);

  key->inject(virtual_key::Fault::error_packet(0x01));
  auto error = execute_raw_command(request("cbor", "04"), events_.sink());
  ASSERT_TRUE(error) << error.error();
  EXPECT_FALSE(error->success);
  // For an error packet status_code holds the CTAPHID error code, so 1 is named from the CTAPHID
  // texts and not from the CTAP status table.
  EXPECT_EQ(error->status_code, 1);
  EXPECT_EQ(error->status_name, "CTAPHID_ERR_INVALID_CMD (無効なコマンド)");
  EXPECT_EQ(error->error_message, "CTAPHID通信エラー: 0x01 - CTAPHID_ERR_INVALID_CMD (無効なコマンド)");
  EXPECT_EQ(error->response_hex, "01");
  EXPECT_EQ(error->response_len, 1u);
  EXPECT_EQ(error->packets.back().packet_type, "error");
  EXPECT_EQ(error->packets.back().cmd, 0xBF);
}

std::string repeated(const std::string& hex, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += hex;
  return out;
}

// Expects pairs of hex digits without separators. A last single digit would be dropped, and
// std::stoi throws on text that is not a number.
Bytes bytes_of(const std::string& hex) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// How many arrays of one are wrapped around the innermost value.
std::size_t array_depth(const corvyn::Json& value) {
  std::size_t depth = 0;
  // Follows pointers and neither copies nor recurses, so deep nesting costs no stack. [[1]] gives
  // 2 and a plain 1 gives 0.
  for (const corvyn::Json* at = &value; at->is_array() && at->size() == 1; at = &(*at)[0]) ++depth;
  return depth;
}

// The status byte alone decides success; the CBOR after it is shown when it decodes, nesting up to 256 levels,
// and otherwise leaves decodedCbor empty with the reply's bytes still there.
TEST_F(RawCommand, AnOkStatusSucceedsWhetherOrNotItsCborDecodes) {
  auto key = plug("fido2");
  const struct {
    const char* what;
    std::string cbor;
    std::optional<std::size_t> shown_depth;  // none: decodedCbor empty
  } cases[] = {
      {"arrays 200 deep", repeated("81", 200) + "01", 200},
      {"arrays 256 deep", repeated("81", 256) + "01", 256},
      {"arrays 257 deep", repeated("81", 257) + "01", std::nullopt},
      {"arrays 300 deep", repeated("81", 300) + "01", std::nullopt},
      {"map cut short", "a20102", std::nullopt},
      {"a lone break", "ff", std::nullopt},
      {"text that is not UTF-8", "6261ff", std::nullopt},
      {"array claiming 2^28 elements", "9a0fffffff", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The scripted reply starts with status 0x00, so each row differs only in the CBOR behind it.
    Bytes reply{0x00};
    const Bytes cbor = bytes_of(c.cbor);
    reply.insert(reply.end(), cbor.begin(), cbor.end());
    key->reply_next(0x04, reply);
    auto response = execute_raw_command(request("cbor", "04"), events_.sink());
    ASSERT_TRUE(response) << response.error();
    EXPECT_TRUE(response->success);
    EXPECT_EQ(response->status_code, 0);
    EXPECT_EQ(response->status_name, "0x00 CTAP2_OK (成功)");
    EXPECT_FALSE(response->error_message);
    // The bytes are reported in full, status included, whether or not they could be decoded.
    EXPECT_EQ(response->response_hex, "00" + c.cbor);
    EXPECT_EQ(response->decoded_cbor.has_value(), c.shown_depth.has_value());
    // The check above does not end the test on a mismatch, so both optionals are tested before
    // they are dereferenced.
    if (c.shown_depth && response->decoded_cbor) {
      EXPECT_EQ(array_depth(*response->decoded_cbor), *c.shown_depth);
    }
    EXPECT_EQ(to_json(*response)["decodedCbor"].is_null(), !c.shown_depth.has_value());
  }
}

// The response names the command byte of the key's first reply packet; whether the reply is read as a CTAP status
// and CBOR follows the request's byte.
TEST_F(RawCommand, TheReplysCommandByteIsReportedAndTheRequestsDecidesTheStatus) {
  auto key = plug("fido2");
  // Injected through the hook, because a fault set right away would hit the INIT reply and the
  // command would never be reached.
  before_command_ = [&] { key->inject(virtual_key::Fault::wrong_command(0x83)); };
  auto cbor = execute_raw_command(request("cbor", "04"), events_.sink());
  ASSERT_TRUE(cbor) << cbor.error();
  EXPECT_EQ(cbor->cmd_code, 0x83);
  EXPECT_EQ(to_json(*cbor)["cmdCode"], 0x83);
  ASSERT_EQ(cbor->packets[3].packet_type, "response_init");
  EXPECT_EQ(cbor->packets[3].cmd, 0x83);
  EXPECT_TRUE(cbor->success);
  EXPECT_EQ(cbor->status_code, 0x00);
  EXPECT_TRUE(cbor->decoded_cbor);

  // A ping whose reply claims to be CBOR is still a ping: no status is read from it.
  for (const char* payload : {"00a10102", "2e"}) {
    // Both payloads would mean something as CBOR replies: 00a10102 is an OK status with the map
    // {1: 2}, and 2e is the no-credentials status. Neither may be read that way for a ping.
    before_command_ = [&] { key->inject(virtual_key::Fault::wrong_command(0x90)); };
    auto ping = execute_raw_command(request("ping", payload), events_.sink());
    ASSERT_TRUE(ping) << ping.error();
    EXPECT_EQ(ping->cmd_code, 0x90) << payload;
    EXPECT_TRUE(ping->success) << payload;
    EXPECT_FALSE(ping->status_code) << payload;
    EXPECT_FALSE(ping->decoded_cbor) << payload;
    EXPECT_EQ(ping->response_hex, payload);
  }
}

TEST_F(RawCommand, AReplyWhoseContinuationsNeverComeFailsWithItsTrace) {
  auto key = plug("fido2");
  before_command_ = [&] { key->inject(virtual_key::Fault::drop_continuations()); };
  // A timeout of 0 still leaves ten reads, enough for the INIT reply and the first packet, and
  // keeps the wait for the missing packets short.
  auto reply = execute_raw_command(request("ping", pattern_hex(150), 0), events_.sink());
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_FALSE(reply->success);
  EXPECT_EQ(reply->error_message, "応答の継続パケットが届きませんでした (57 / 150 バイト受信)。");
  // The length counts the bytes that arrived, 57 from the first packet, while the packet record
  // below keeps the declared 150.
  EXPECT_EQ(reply->response_len, 57u);
  EXPECT_EQ(reply->response_hex, lower_pattern_hex(57));
  EXPECT_EQ(reply->packets.back().packet_type, "response_init");
  EXPECT_EQ(reply->packets.back().payload_len, 150u);
}

TEST_F(RawCommand, AMissingOrRepeatedContinuationFailsInsteadOfShiftingThePayload) {
  auto key = plug("fido2");
  // Packet 0 is the first reply packet, so 1 is the continuation with sequence 0. Dropping it
  // makes sequence 1 arrive too early; duplicating it makes 0 arrive twice.
  for (auto fault : {virtual_key::Fault::drop(1), virtual_key::Fault::duplicate(1)}) {
    before_command_ = [&] { key->inject(fault); };
    auto reply = execute_raw_command(request("ping", pattern_hex(150), 0), events_.sink());
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_FALSE(reply->success);
    // A length check alone would miss the duplicate: 57 + 59 bytes and then 34 from the repeated
    // packet also make 150, but with the wrong contents. The sequence number has to be compared.
    EXPECT_NE(reply->response_hex, lower_pattern_hex(150));
    ASSERT_TRUE(reply->error_message);
    // The packet that broke the sequence is still recorded, so the trace shows why the command
    // failed.
    EXPECT_EQ(reply->packets.back().packet_type, "response_cont");
  }
}

TEST_F(RawCommand, RepliesOnAnotherChannelAreSkipped) {
  auto key = plug("fido2");
  key->inject(virtual_key::Fault::foreign_channel());  // the INIT reply comes on a foreign channel first
  auto first = execute_raw_command(request("ping", "0102"), events_.sink());
  ASSERT_TRUE(first) << first.error();
  EXPECT_TRUE(first->success);

  before_command_ = [&] { key->inject(virtual_key::Fault::foreign_channel()); };
  auto reply = execute_raw_command(request("ping", pattern_hex(100)), events_.sink());
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_TRUE(reply->success);
  EXPECT_EQ(reply->response_hex, lower_pattern_hex(100));
  // The list is exact, so a packet skipped for its channel leaves no record in the trace.
  EXPECT_EQ(types(*reply), (std::vector<std::string>{"init", "init_resp", "command_init", "command_cont",
                                                      "response_init", "response_cont"}));
  // Starts at 1 because the first INIT packet goes out on the broadcast channel.
  for (std::size_t i = 1; i < reply->packets.size(); ++i) EXPECT_EQ(reply->packets[i].cid, reply->cid);
}

// A command the key is still working on when the read budget ends is cancelled, so the next one is answered.
TEST_F(RawCommand, ACommandLeftUnansweredIsCancelledAndTheNextOneIsAnswered) {
  auto key = plug("fido2");
  key->set_user(virtual_key::UserScript::never());
  auto waiting = execute_raw_command(request("cbor", "0B", 300), events_.sink());
  // With no reply packet at all the call gives an error text, unlike a reply that began and broke
  // off, which gives a failed response with its trace.
  ASSERT_FALSE(waiting);
  EXPECT_EQ(waiting.error(), "キーからの応答がタイムアウトしました。");
  const auto log = key->command_log();
  // The log holds the command without its high bit, so 0x11 is CTAPHID_CANCEL. Exactly one must be
  // sent.
  EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const auto& c) { return c.transport == 0x11; }), 1);

  auto info = execute_raw_command(request("cbor", "04"), events_.sink());
  ASSERT_TRUE(info) << info.error();
  EXPECT_TRUE(info->success) << info->error_message.value_or("");
}

TEST_F(RawCommand, ALostInitReplyIsATimeOut) {
  auto key = plug("fido2");
  key->inject(virtual_key::Fault::drop(0));
  EXPECT_EQ(execute_raw_command(request("cbor", "04"), events_.sink()).error(),
            "CTAPHID_INIT の応答がタイムアウトしました。");
  // The command needs the channel that INIT assigns, so it must not leave when that reply is lost.
  EXPECT_EQ(key->count_commands(0x04), 0u);
}

TEST_F(RawCommand, FailuresBeforeAReplyAreErrorTexts) {
  // Runs before a key is plugged in, so the order of this line and the next is part of the test.
  EXPECT_EQ(execute_raw_command(request("cbor", "04"), events_.sink()).error(),
            "FIDO セキュリティキーが接続されていません。");
  auto key = plug("fido2");
  // The decoder's own error is appended to the message, so the user sees what is wrong with the
  // payload.
  EXPECT_EQ(execute_raw_command(request("cbor", "0"), events_.sink()).error(),
            "ペイロードの HEX デコードに失敗しました: OddLength");
  EXPECT_EQ(execute_raw_command(request("cbor", "zz"), events_.sink()).error(),
            "ペイロードの HEX デコードに失敗しました: InvalidHexCharacter { c: 'z', index: 0 }");
  key->inject(virtual_key::Fault::short_init_reply());
  EXPECT_EQ(execute_raw_command(request("cbor", "04"), events_.sink()).error(),
            "CTAPHID_INIT 応答パケットが短すぎます。");
  // Four failing opens in a row leave this call without a successful one, even if it tries more
  // than once.
  bus_->fail_next_opens(key, 4);
  EXPECT_EQ(execute_raw_command(request("cbor", "04"), events_.sink()).error(),
            "セキュリティキーのオープンに失敗しました。");
  // Covers all the failures above together: none of them may let command 0x04 reach the key.
  EXPECT_EQ(key->count_commands(0x04), 0u);
}

TEST_F(RawCommand, ReadsWithAReportIdAreUnderstood) {
  auto key = plug("fido2");
  bus_->set_reads_with_report_id(true);
  // 70 bytes need a first packet of 57 and a continuation of 13, so the extra leading byte has to
  // be removed from both kinds.
  auto reply = execute_raw_command(request("ping", pattern_hex(70)), events_.sink());
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->response_hex, lower_pattern_hex(70));
  // Still 64 bytes: the report ID is taken off before the packet is recorded.
  EXPECT_EQ(reply->packets[1].raw_hex.size(), 128u);
}

}  // namespace
}  // namespace qxv_fido_core::fido
