// The developer tools' commands through the dispatcher: the raw CTAP command on virtual keys, the converter,
// the JWT decoder and the text-file reader.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>

#include "command_fixture.h"
#include "corvyn/base64.h"
#include "test_hid_bus.h"
#include "transport/statics.h"

namespace app_test {
namespace {

using namespace std::chrono_literals;

// Sends raw CTAP requests to virtual keys and checks both the reply and the packet trace, then
// feeds text, tokens and paths to the other tools. Requests go through call, with ctap and read
// wrapping the arguments of their commands. The helpers below flatten JSON into string lists, so a
// whole shape or packet sequence is compared at once. In a trace the channel setup takes packets 0
// and 1, the command's first packet is 2 and its continuations start at 3; the fixed indexes in
// the tests rely on that. File tests work in a directory that SetUp creates under the shell's data
// directory.
std::vector<std::string> member_names(const Json& object) {
  std::vector<std::string> names;
  for (const auto& [key, value] : object.items()) names.push_back(key);
  return names;
}

// Joins direction and type, as in "tx:init", so one list comparison checks who sent what and in
// which order.
std::vector<std::string> packet_kinds(const Json& response) {
  std::vector<std::string> kinds;
  for (const auto& packet : response["packets"]) {
    kinds.push_back(packet["direction"].get<std::string>() + ":" + packet["packetType"].get<std::string>());
  }
  return kinds;
}

class DevToolsCommandsTest : public KeyCommandTest {
 protected:
  // Takes any Json, so tests can pass an object, a positional array or a malformed value as the
  // request.
  Answer ctap(Json request) { return call("execute_ctap_command", {{"request", std::move(request)}}); }

};

TEST_F(DevToolsCommandsTest, GetInfoInBothRequestFormsAnswersTheWholeRecordWithItsTrace) {
  bus_->plug("fido2");
  // One request written twice: with named members, and as an array whose positions follow the same
  // member order.
  const Json forms[] = {
      {{"commandType", "cbor"}, {"cmdCode", nullptr}, {"payloadHex", "04"}, {"timeoutMs", 15000}},
      Json::array({"cbor", nullptr, "04", 15000}),
  };
  for (const auto& request : forms) {
    auto answer = ctap(request);
    ASSERT_TRUE(answer.resolved) << answer.value.dump();
    const Json& reply = answer.value;
    EXPECT_EQ(member_names(reply),
              (std::vector<std::string>{"success", "commandType", "cmdCode", "cid", "statusCode", "statusName",
                                        "responseHex", "responseLen", "decodedCbor", "packets", "elapsedMs",
                                        "errorMessage"}));
    EXPECT_EQ(reply["success"], true);
    // The request left the code null, so this is the one derived from "cbor": CTAPHID command 0x10
    // with the initialization bit 0x80 set.
    EXPECT_EQ(reply["cmdCode"], 0x90);
    EXPECT_EQ(reply["statusName"], "0x00 CTAP2_OK (成功)");
    EXPECT_TRUE(reply["errorMessage"].is_null());
    EXPECT_TRUE(reply["decodedCbor"].contains("01 (versions)")) << reply["decodedCbor"].dump();
    EXPECT_EQ(reply["responseLen"].get<std::size_t>() * 2, reply["responseHex"].get<std::string>().size());
    const auto kinds = packet_kinds(reply);
    // Four fixed packets plus at least one continuation, since the answer is longer than the 57
    // bytes its first packet can hold.
    ASSERT_GE(kinds.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(kinds.begin(), kinds.begin() + 4),
              (std::vector<std::string>{"tx:init", "rx:init_resp", "tx:command_init", "rx:response_init"}));
    for (std::size_t i = 4; i < kinds.size(); ++i) EXPECT_EQ(kinds[i], "rx:response_cont") << i;
    EXPECT_EQ(member_names(reply["packets"][0]),
              (std::vector<std::string>{"direction", "packetType", "cid", "cmd", "seq", "payloadLen", "rawHex"}));
  }
}

TEST_F(DevToolsCommandsTest, AFiftyEightBytePingSendsOneContinuationAndComesBackWhole) {
  bus_->plug("fido2");
  std::string payload;
  // Alternating a space and a colon after each byte shows that both separators are dropped: 58
  // bytes go out, one more than the first packet holds.
  for (int i = 0; i < 58; ++i) payload += i % 2 == 0 ? "a5 " : "5a:";
  auto answer = ctap({{"commandType", "PING"}, {"payloadHex", payload}});
  ASSERT_TRUE(answer.resolved) << answer.value.dump();
  const Json& reply = answer.value;
  EXPECT_EQ(reply["commandType"], "PING");
  EXPECT_EQ(reply["cmdCode"], 0x81);
  EXPECT_EQ(reply["responseLen"], 58);
  // A ping reply is the echoed payload with no CTAP status byte in front, so there is no status to
  // report.
  EXPECT_TRUE(reply["statusCode"].is_null());
  const Json& sent = reply["packets"][3];
  EXPECT_EQ(sent["packetType"], "command_cont");
  EXPECT_EQ(sent["seq"], 0);
  EXPECT_EQ(sent["payloadLen"], 1);
  EXPECT_TRUE(sent["cmd"].is_null());
  // The first packet reports the length of the whole message, 58, and not the 57 bytes it carries;
  // the continuation above reports its own single byte.
  EXPECT_EQ(reply["packets"][2]["payloadLen"], 58);
}

TEST_F(DevToolsCommandsTest, KeepalivesReachTheShellWhileTheKeyIsBusy) {
  const auto path = bus_->plug("fido2");
  // Keeps the key busy long enough to send at least one keepalive before its answer.
  bus_->key(path)->set_processing_delay(350ms);
  auto answer = ctap({{"commandType", "cbor"}, {"payloadHex", "04"}});
  ASSERT_TRUE(answer.resolved) << answer.value.dump();
  std::size_t keepalives = 0;
  for (const auto& event : shell_->emitted()) {
    if (event.event != "ctap-keepalive") continue;
    ++keepalives;
    EXPECT_EQ(event.payload, (Json{{"status", 1}, {"message", "処理中 (Processing)..."}}));
  }
  EXPECT_GE(keepalives, 1u);
  std::size_t traced = 0;
  for (const auto& kind : packet_kinds(answer.value)) traced += kind == "rx:keepalive";
  // Each keepalive in the trace must have produced one event, none lost and none doubled.
  EXPECT_EQ(traced, keepalives);
}

TEST_F(DevToolsCommandsTest, PayloadsBeyondWhatContinuationNumbersCanCarryAreRefusedUnsent) {
  const auto path = bus_->plug("fido2");
  // 57 + 128 * 59 = 7,609 bytes: the last continuation is SEQ 0x7F.
  auto longest = ctap({{"commandType", "ping"}, {"payloadHex", std::string(7609 * 2, 'c')}});
  ASSERT_TRUE(longest.resolved) << longest.value.dump();
  EXPECT_EQ(longest.value["responseLen"], 7609);
  // Continuation n, counted from 0, sits at index 3 + n, so index 130 is the 128th one, with
  // sequence number 127.
  EXPECT_EQ(longest.value["packets"][2 + 128]["seq"], 127);
  EXPECT_EQ(longest.value["packets"][2 + 128]["packetType"], "command_cont");

  // Emptied after the accepted ping, so that an empty log afterwards can only mean the refused one
  // never reached the key.
  bus_->key(path)->clear_command_log();
  // One byte more would need a 129th continuation numbered 0x80, but that bit marks an
  // initialization packet.
  auto refused = ctap({{"commandType", "ping"}, {"payloadHex", std::string(7610 * 2, 'c')}});
  EXPECT_EQ(refused.error(), "ペイロードが長すぎます: 7610 バイト (最大 7609 バイト)");
  EXPECT_TRUE(bus_->key(path)->command_log().empty());
}

TEST_F(DevToolsCommandsTest, WithoutAKeyOrWithAMalformedRequestTheCallIsRejected) {
  EXPECT_EQ(ctap({{"commandType", "cbor"}, {"payloadHex", "04"}}).error(),
            "FIDO セキュリティキーが接続されていません。");
  // No key is plugged in here either, yet the argument error is the one returned: the request's
  // shape is checked before a key is looked for.
  EXPECT_EQ(ctap(Json::array({"cbor", nullptr, "04"})).error(),
            "invalid args `request` for command `execute_ctap_command`: invalid length 3, expected struct "
            "CtapCommandRequest with 4 elements");
  EXPECT_EQ(ctap("cbor").error(),
            "invalid args `request` for command `execute_ctap_command`: invalid type: string \"cbor\", expected "
            "struct CtapCommandRequest");
}

TEST_F(DevToolsCommandsTest, ConverterAndJwtCommandsReadTheirArguments) {
  auto encoded = call("dev_encode_cbor", {{"json", R"j({"b": [1, 2], "a": 1.5})j"}, {"format", nullptr}});
  ASSERT_TRUE(encoded.resolved) << encoded.value.dump();
  // A map of two entries with "a" first although it was written second; 1.5 becomes the half float
  // f93e00.
  EXPECT_EQ(encoded.value, "a26161f93e0061628201" "02");
  auto base64 = call("dev_encode_cbor", {{"json", "[]"}, {"format", "base64"}});
  // An empty array is the single byte 0x80.
  EXPECT_EQ(base64.value, "gA==");
  EXPECT_TRUE(call("dev_encode_cbor", {{"json", "{"}}).error().starts_with("JSON のパースに失敗しました: "));
  // 100,000 levels: refused with the same failure, and the process goes on.
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  EXPECT_TRUE(call("dev_encode_cbor", {{"json", deep}}).error().starts_with("JSON のパースに失敗しました: "));

  auto decoded = call("dev_decode_cbor", {{"input", "a1 01 02"}, {"format", "hex"}});
  ASSERT_TRUE(decoded.resolved) << decoded.value.dump();
  EXPECT_EQ(decoded.value.dump(), R"j({"1":2})j");
  // With input absent, the hex argument is read in its place.
  EXPECT_EQ(call("dev_decode_cbor", {{"hex", "a0"}}).value.dump(), "{}");
  EXPECT_EQ(call("dev_decode_cbor", Json::object()).error(), "入力データが空です");

  // The trailing dot leaves an empty third part, which is accepted as an unsigned token.
  auto jwt = call("dev_parse_jwt", {{"jwt", "eyJhbGciOiJub25lIn0.eyJhIjoxfQ."}});
  ASSERT_TRUE(jwt.resolved) << jwt.value.dump();
  EXPECT_EQ(jwt.value["header"]["alg"], "none");
  EXPECT_EQ(jwt.value["payload"]["a"], 1);
  EXPECT_EQ(call("dev_parse_jwt", {{"jwt", "a.b.c.d"}}).error(),
            "JWT は 2 つまたは 3 つのパート (ヘッダー.ペイロード[.署名]) である必要があります");
  // The nested text becomes the header while "e30" is a plain "{}" payload, so the failure must
  // come from parsing the header.
  const std::string deep_header = corvyn::base64url_encode(
      std::span(reinterpret_cast<const std::uint8_t*>(deep.data()), deep.size()));
  EXPECT_TRUE(call("dev_parse_jwt", {{"jwt", deep_header + ".e30"}})
                  .error()
                  .starts_with("ヘッダー JSON のパースに失敗しました: "));
}

class DevReadFileTest : public DevToolsCommandsTest {
 protected:
  // Initialized while the fixture is constructed, before SetUp runs, so shell_ must already be set
  // by the base class's construction.
  std::filesystem::path dir_ = shell_->app_data_dir() / "files";
  void SetUp() override {
    // This override hides the base version, so the base preparation happens only through this
    // call.
    DevToolsCommandsTest::SetUp();
    std::filesystem::create_directories(dir_);
  }
  Answer read(const std::string& path) { return call("dev_read_file_text", {{"path", path}}); }
  // Builds the full error text around the path exactly as it was passed in.
  std::string failure(const std::string& path, const std::string& detail) {
    return "ファイル '" + path + "' の読み込みに失敗しました: " + detail;
  }
};

TEST_F(DevReadFileTest, ReadsUtf8TextWhole) {
  const auto path = (dir_ / "token.jwt").string();
  // The temporary stream is destroyed at the end of the statement, so the bytes are on file before
  // the command reads them.
  std::ofstream(path, std::ios::binary) << "eyJ.eyJ.sig\n日本語";
  auto answer = read(path);
  ASSERT_TRUE(answer.resolved) << answer.value.dump();
  EXPECT_EQ(answer.value, "eyJ.eyJ.sig\n日本語");
}

TEST_F(DevReadFileTest, RefusesWhatIsNotAUtf8RegularFileOfAtMostSixteenMebibytes) {
  const auto der = (dir_ / "cert.der").string();
  // 0x82 cannot follow 0x30 in UTF-8 and 0xff never occurs in it, so these bytes cannot pass as
  // text.
  std::ofstream(der, std::ios::binary) << std::string("\x30\x82\x01\x0a\xff\xfe", 6);
  EXPECT_EQ(read(der).error(), failure(der, "stream did not contain valid UTF-8"));

  const auto missing = (dir_ / "missing.jwt").string();
  EXPECT_EQ(read(missing).error(), failure(missing, "No such file or directory (os error 2)"));
  // A directory gets the system's own message, unlike the device and the pipe below, which are
  // reported as not regular files.
  EXPECT_EQ(read(dir_.string()).error(), failure(dir_.string(), "Is a directory (os error 21)"));

  // The limit is counted while reading: a file one byte over it is refused, one at it is read.
  const auto big = (dir_ / "big.txt").string();
  // resize_file needs an existing file. The bytes it adds are zeros, which are valid UTF-8, so
  // size alone decides the result: 16,777,217 bytes here, one over the limit.
  std::ofstream(big, std::ios::binary).close();
  std::filesystem::resize_file(big, (std::uintmax_t{16} << 20) + 1);
  EXPECT_EQ(read(big).error(), failure(big, "ファイルが大きすぎます (16 MiB を超えています)"));
  std::filesystem::resize_file(big, std::uintmax_t{16} << 20);
  auto whole = read(big);
  // A failure message is cut to 200 characters, as the value may hold the whole file.
  ASSERT_TRUE(whole.resolved) << whole.value.dump().substr(0, 200);
  EXPECT_EQ(whole.value.get_ref<const std::string&>().size(), std::size_t{16} << 20);

  // A device that never ends is answered at once, without reading.
  const auto started = std::chrono::steady_clock::now();
  // The expected text names the kind of file and not its size, so the kind is checked before the
  // size limit can apply.
  EXPECT_EQ(read("/dev/zero").error(), failure("/dev/zero", "not a regular file"));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  // So is a pipe, which would otherwise wait for a writer when opened.
  const auto fifo = (dir_ / "pipe").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(read(fifo).error(), failure(fifo, "not a regular file"));
}

}  // namespace
}  // namespace app_test
