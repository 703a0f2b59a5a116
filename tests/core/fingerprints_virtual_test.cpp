// Sensor information, the list of fingerprints, renaming and removal on the virtual key with a sensor: the
// replies, the second attempt with the other command byte, and the failure texts.
#include <fido.h>
#include <fido/config.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cctype>
#include <functional>

#include "fingerprint_fixture.h"
#include "hid/fido_bridge.h"
#include "virtual_key/cbor.h"
#include "virtual_key/pass_through.h"

namespace qxv_fido_core {
namespace {

using corvyn::Json;
using virtual_key::kVirtualKeyPin;

// Sends service requests to a virtual key on a bus and judges them from three sides: the JSON or
// error text that comes back, the bio-enrolment command bytes the key logged, and the state the
// key is left in. Tests plug a key, mostly through plug_bio, and clear its command log just before
// the request they measure, because helper requests such as the one in listed_ids are logged too.
// Failures come from statuses or replies queued on the key, or from a HID backend that alters
// packets. The numbers below are the sub-commands count_bio looks for.
constexpr int kEnumerate = 4;
constexpr int kSetName = 5;
constexpr int kRemove = 6;
constexpr int kSensorInfo = 7;

class Fingerprints : public testing::FingerprintTest {
 protected:
  // The counts are set on the profile before plugging, since the key is built from it. A
  // max_name_length of 0 makes a key that stores no names, and 0 fingerprints one that has nothing
  // to list.
  std::shared_ptr<virtual_key::VirtualKey> plug_bio(int fingerprints, int max_name_length = 15) {
    auto profile = virtual_key::profile_by_name("bio");
    profile->initial_fingerprints = fingerprints;
    profile->max_template_name_length = max_name_length;
    return plug(*profile);
  }
  // The template ids the key lists, in its order.
  std::vector<std::string> listed_ids() {
    std::vector<std::string> ids;
    auto list = run(kind::ListFingerprints{kVirtualKeyPin});
    // EXPECT is needed here, because ASSERT returns without a value and this function returns a
    // vector. A failed list therefore yields an empty vector, and callers take an id with at(0),
    // which throws instead of reading past the end.
    EXPECT_TRUE(list) << list.error();
    if (list) {
      for (const auto& entry : *list) ids.push_back(entry["templateId"]);
    }
    return ids;
  }
};

TEST_F(Fingerprints, SensorInformationOfEachKind) {
  struct Case {
    const char* profile;
    int samples;
    int max_name_length;
    const char* reply;
    // The exact sequence is compared, so a single entry also proves that the first attempt was
    // enough and no second one followed.
    std::vector<int> command_bytes;
  } cases[] = {
      {"bio", 4, 15, R"({"fingerprintKind":"touch","maxCaptureSamples":4,"maxNameLength":15})", {0x09}},
      {"bio", 3, 0, R"({"fingerprintKind":"touch","maxCaptureSamples":3,"maxNameLength":0})", {0x09}},
      {"preview", 5, 32, R"({"fingerprintKind":"touch","maxCaptureSamples":5,"maxNameLength":32})", {0x40}},
  };
  for (const auto& c : cases) {
    auto profile = virtual_key::profile_by_name(c.profile);
    profile->samples_per_enrollment = c.samples;
    profile->max_template_name_length = c.max_name_length;
    auto key = plug(*profile);
    auto info = run(kind::GetBioSensorInfo{});
    ASSERT_TRUE(info) << info.error();
    // Both sides are compared as text, so the way a number is written counts as well as its value.
    EXPECT_EQ(info->dump(), Json::parse(c.reply).dump()) << c.profile;
    EXPECT_EQ(bio_command_bytes(*key), c.command_bytes) << c.profile;
    // The request names no key, so a key left plugged in would share the bus with the next case's
    // key.
    bus_->unplug(key);
  }
}

TEST_F(Fingerprints, ListRenameAndRemove) {
  auto key = plug_bio(2);
  auto list = run(kind::ListFingerprints{kVirtualKeyPin});
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0]["friendlyName"], "finger 1");
  EXPECT_EQ((*list)[1]["friendlyName"], "finger 2");
  const std::string first = (*list)[0]["templateId"];
  const std::string second = (*list)[1]["templateId"];
  EXPECT_EQ(first.size(), 4u);  // two id bytes as lower-case hexadecimal
  EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos);

  // Upper-case hexadecimal names the same template.
  std::string upper = second;
  // The cast to unsigned char is needed because toupper is undefined for negative values. Digits
  // stay as they are; only the letters a to f change.
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  auto renamed = run(kind::SetFingerprintName{upper, " Right index ", kVirtualKeyPin});
  ASSERT_TRUE(renamed) << renamed.error();
  EXPECT_EQ(*renamed, Json(nullptr));
  // The blanks around the name survive, so names are stored untrimmed, and the other fingerprint
  // keeps its own name and place.
  EXPECT_EQ(key->fingerprint_names(), (std::vector<std::string>{"finger 1", " Right index "}));

  auto removed = run(kind::RemoveFingerprint{first, kVirtualKeyPin});
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_EQ(*removed, Json(nullptr));
  // The second id is compared in its first, lower-case spelling: renaming through the upper-case
  // form did not change how the key's template is listed.
  EXPECT_EQ(listed_ids(), std::vector<std::string>{second});
  // Every request so far used the right PIN, so the counter still stands at its full 8.
  EXPECT_EQ(key->pin_retries(), 8);
}

TEST_F(Fingerprints, AKeyWithoutEnrolmentsListsNothingWithoutASecondAttempt) {
  auto key = plug_bio(0);  // answers enumerateEnrollments with CTAP2_ERR_INVALID_OPTION
  auto list = run(kind::ListFingerprints{kVirtualKeyPin});
  ASSERT_TRUE(list) << list.error();
  EXPECT_EQ(*list, Json::array());
  // count_bio adds up both command bytes, so 1 means that the status was taken as an empty list.
  // Had it been taken as a failure, the attempt on 0x40 would have made it 2.
  EXPECT_EQ(count_bio(*key, kEnumerate), 1u);

  // The status is queued for the next 0x09 request, to show that this second status also reads as
  // an empty list.
  key->fail_next(0x09, 0x2E);  // CTAP2_ERR_NO_CREDENTIALS
  EXPECT_EQ(*run(kind::ListFingerprints{kVirtualKeyPin}), Json::array());
}

// Hands the bus's reports through, but the first continuation packet of every bio-enrolment reply carries
// the sequence byte `seq` instead of 0, as from a key that garbles a packet.
class StraySequenceByte : public virtual_key::PassThroughConnection {
 public:
  // Takes over the opened connection and passes it to the base class, which does the real reading
  // and writing.
  StraySequenceByte(std::unique_ptr<hid::HidConnection> opened, std::uint8_t seq)
      : PassThroughConnection(std::move(opened)), seq_(seq) {}
  corvyn::Result<std::size_t> write(std::span<const std::uint8_t> report) override {
    // Byte 0 is the report number and bytes 1 to 4 the channel, so byte 5 is the command, whose
    // top bit marks a first packet. Continuation packets have that bit clear and leave garble_ as
    // it was. A first packet of another command, such as a PIN exchange, resets it, so those
    // replies pass unchanged.
    if (report.size() > 8 && (report[5] & 0x80) != 0) {  // the first packet of a request
      garble_ = virtual_key::starts_cbor_command(report, 0x09) || virtual_key::starts_cbor_command(report, 0x40);
    }
    return PassThroughConnection::write(report);
  }
  corvyn::Result<std::size_t> read(std::span<std::uint8_t> buffer, int timeout_ms) override {
    auto read = PassThroughConnection::read(buffer, timeout_ms);
    // Errors, timeouts of 0 bytes and reads too short to hold a sequence byte go through
    // untouched.
    if (!read || *read < 5) return read;
    // A read as long as an output report has the report number in front, which moves the sequence
    // byte from index 4 to index 5.
    const std::size_t start = *read == hid::kOutputReportSize ? 1 : 0;
    // First packets carry a command with the top bit set at this place, so 0x00 can only be the
    // sequence byte of continuation packet 0. Clearing garble_ afterwards limits the damage to one
    // packet per request.
    if (garble_ && buffer[start + 4] == 0x00) {  // the first continuation packet
      buffer[start + 4] = seq_;
      garble_ = false;
    }
    return read;
  }

 private:
  std::uint8_t seq_;
  bool garble_ = false;
};

// The bridge's text for a garbled reply quotes the stray sequence byte; one that reads like a "no
// enrolments" status (0x2C, 0x2E) is still a failure of both attempts, never an empty list.
TEST_F(Fingerprints, AGarbledReplyIsAFailureWhateverByteItQuotes) {
  auto key = plug_bio(5);  // the enumeration reply spans two packets
  for (const std::uint8_t seq : {0x2C, 0x2E, 0x7F}) {
    SCOPED_TRACE(int{seq});
    // A new backend is set for each byte, so every connection opened from here on is wrapped with
    // that value.
    hid::set_hid_backend(std::make_shared<virtual_key::PassThroughBackend>(
        bus_, [seq](auto opened) { return std::make_unique<StraySequenceByte>(std::move(opened), seq); }));
    key->clear_command_log();
    auto list = run(kind::ListFingerprints{kVirtualKeyPin});
    ASSERT_FALSE(list) << list->dump();
    EXPECT_EQ(list.error(), fmt::format("登録済み指紋一覧の取得に失敗しました: キーの応答が途中で途切れました（継続パケット "
                                        "SEQ=0 の代わりに 0x{:02x}）。",
                                        seq));
    // Writing the second attempt's first packet sets garble_ again, so its reply is spoiled as
    // well and both attempts fail.
    EXPECT_EQ(bio_command_bytes(*key), (std::vector<int>{0x09, 0x40}));
  }
}

TEST_F(Fingerprints, ListedFingerprintsWithoutANameAreNumberedAndAnEmptyNameStaysEmpty) {
  auto key = plug_bio(1);
  using virtual_key::Cbor;
  // In each entry 1 is the template id and 2 the name. The first and last entries have no name at
  // all, while the second has an empty one, and the two must be told apart.
  Cbor templates = Cbor::array({Cbor::map({{1, Cbor(virtual_key::Bytes{0x01, 0xaa})}}),
                                Cbor::map({{1, Cbor(virtual_key::Bytes{0x02})}, {2, ""}}),
                                Cbor::map({{1, Cbor(virtual_key::Bytes{0x03})}, {2, "Thumb"}}),
                                Cbor::map({{1, Cbor(virtual_key::Bytes{0x0f})}})});
  // A reply starts with the status byte, 0x00 for success, and the CBOR body follows it.
  virtual_key::Bytes reply{0x00};
  const auto body = Cbor::map({{7, templates}}).encode();
  reply.insert(reply.end(), body.begin(), body.end());
  key->reply_next(0x09, reply);
  auto list = run(kind::ListFingerprints{kVirtualKeyPin});
  ASSERT_TRUE(list) << list.error();
  // The number comes from the place in the whole list and not from a count of unnamed entries: the
  // fourth entry becomes 4, although it is only the second without a name.
  EXPECT_EQ(list->dump(), Json::parse(R"([{"templateId":"01aa","friendlyName":"指紋 1"},
      {"templateId":"02","friendlyName":""},{"templateId":"03","friendlyName":"Thumb"},
      {"templateId":"0f","friendlyName":"指紋 4"}])").dump());
}

// A key before CTAP 2.1 that calls itself a 2.1 key: the opening chooses 0x09, which the key refuses, and each
// operation succeeds with its second attempt on 0x40.
TEST_F(Fingerprints, EachOperationIsTriedAgainWithTheOtherCommandByte) {
  auto profile = virtual_key::profile_by_name("bio");
  profile->ctap21 = false;
  profile->initial_fingerprints = 2;
  auto key = plug(*profile);
  // The lambda clears the log before it lists, so ids can be const and the log holds just the
  // requests of this one listing.
  const auto ids = [&] {
    key->clear_command_log();
    return listed_ids();
  }();
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_EQ(bio_command_bytes(*key), (std::vector<int>{0x09, 0x40}));

  key->clear_command_log();
  auto info = run(kind::GetBioSensorInfo{});
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ((*info)["maxNameLength"], 15);
  EXPECT_EQ(bio_command_bytes(*key), (std::vector<int>{0x09, 0x40}));

  key->clear_command_log();
  auto renamed = run(kind::SetFingerprintName{ids[0], "Index", kVirtualKeyPin});
  ASSERT_TRUE(renamed) << renamed.error();
  // The sensor information before it is asked once, on 0x09 only, and its failure does not stop the renaming.
  EXPECT_EQ(bio_command_bytes(*key), (std::vector<int>{0x09, 0x09, 0x40}));
  EXPECT_EQ(key->fingerprint_names()[0], "Index");

  key->clear_command_log();
  auto removed = run(kind::RemoveFingerprint{ids[1], kVirtualKeyPin});
  ASSERT_TRUE(removed) << removed.error();
  // Removal asks for no sensor information first, so there are two requests here against three for
  // the renaming.
  EXPECT_EQ(bio_command_bytes(*key), (std::vector<int>{0x09, 0x40}));
  EXPECT_EQ(key->fingerprint_count(), 1u);
}

// Where both attempts fail, each operation reports the attempt its message names.
TEST_F(Fingerprints, FailureTextsOfBothAttempts) {
  auto key = plug_bio(1);
  const std::string id = listed_ids().at(0);
  struct Case {
    const char* what;
    std::function<ServiceRequest()> request;
    std::string expected;
  } cases[] = {
      {"sensor information: the second attempt's text", [] { return kind::GetBioSensorInfo{}; },
       "指紋センサー情報の取得に失敗しました: CTAP2_ERR_UNSUPPORTED_OPTION (0x2B)"},
      {"list: the first attempt's text", [] { return kind::ListFingerprints{kVirtualKeyPin}; },
       "登録済み指紋一覧の取得に失敗しました: CTAP2_ERR_OTHER (0x7F)"},
      {"rename: both texts", [&] { return kind::SetFingerprintName{id, "x", kVirtualKeyPin}; },
       "指紋の名前変更に失敗しました (1st: CTAP2_ERR_OTHER (0x7F), 2nd: CTAP2_ERR_UNSUPPORTED_OPTION (0x2B))"},
      {"remove: the first attempt's text", [&] { return kind::RemoveFingerprint{id, kVirtualKeyPin}; },
       "指紋の削除に失敗しました: CTAP2_ERR_OTHER (0x7F)"},
  };
  // The two attempts get different statuses, 0x7F on 0x09 and 0x2B on 0x40, so the text shows
  // which attempt it quotes.
  for (const auto& c : cases) {
    key->clear_command_log();
    // Renaming sends two requests on 0x09. Without this extra failure the sensor information would
    // use up the one queued below, and the renaming would then succeed on 0x09.
    if (std::string(c.what).starts_with("rename")) key->fail_next(0x09, 0x7F);  // the sensor information
    key->fail_next(0x09, 0x7F);
    key->fail_next(0x40, 0x2B);
    auto result = run(c.request());
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error(), c.expected) << c.what;
  }
  EXPECT_EQ(key->fingerprint_count(), 1u);
}

TEST_F(Fingerprints, AKeyWithoutASensorFailsEveryOperationAfterTwoAttempts) {
  auto key = plug("fido2-pin");
  // Without a PIN the key does not know the command; with one it already refuses the bio-enrolment permission.
  const std::string unknown = "CTAP1_ERR_INVALID_COMMAND (0x01)";
  const std::string refused = "CTAP2_ERR_UNAUTHORIZED_PERMISSION (0x40)";
  // The sensor information takes no PIN and so reaches the unknown command, while the others stop
  // at the permission. The id 0102 is well-formed hexadecimal, so it is not refused before the key
  // is asked.
  struct Case {
    ServiceRequest request;
    std::string expected;
  } cases[] = {
      {kind::GetBioSensorInfo{}, "指紋センサー情報の取得に失敗しました: " + unknown},
      {kind::ListFingerprints{kVirtualKeyPin}, "登録済み指紋一覧の取得に失敗しました: " + refused},
      {kind::SetFingerprintName{"0102", "x", kVirtualKeyPin},
       "指紋の名前変更に失敗しました (1st: " + refused + ", 2nd: " + refused + ")"},
      {kind::RemoveFingerprint{"0102", kVirtualKeyPin}, "指紋の削除に失敗しました: " + refused},
  };
  for (auto& c : cases) {
    // run takes the request by value, so c.request is still whole for operation_name below.
    auto result = run(c.request);
    ASSERT_FALSE(result) << operation_name(c.request);
    EXPECT_EQ(result.error(), c.expected);
  }
  // A refused permission is not a wrong PIN and costs no retry.
  EXPECT_EQ(key->pin_retries(), 8);
}

TEST_F(Fingerprints, AKeyThatStoresNoNamesIsNotAskedToRename) {
  auto key = plug_bio(1, /*max_name_length=*/0);
  const std::string id = listed_ids().at(0);
  key->clear_command_log();
  auto result = run(kind::SetFingerprintName{id, "Index", kVirtualKeyPin});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            "KEY_DOES_NOT_SUPPORT_FRIENDLY_NAME: このセキュリティキーはハードウェア内への指紋名保存に対応していません。");
  EXPECT_EQ(count_bio(*key, kSensorInfo), 1u);
  // Neither command byte carried the renaming: the name length of 0 in the sensor information was
  // enough to refuse it.
  EXPECT_EQ(count_bio(*key, kSetName), 0u);
}

TEST_F(Fingerprints, AWrongPinFailsAtOnceAndCostsOneRetry) {
  auto key = plug_bio(1);
  const std::string id = listed_ids().at(0);
  struct Case {
    ServiceRequest request;
    std::string expected;
  } cases[] = {
      {kind::ListFingerprints{"654321"}, "登録済み指紋一覧の取得に失敗しました: CTAP2_ERR_PIN_INVALID (0x31)"},
      {kind::SetFingerprintName{id, "x", "654321"}, "指紋の名前変更に失敗しました: CTAP2_ERR_PIN_INVALID (0x31)"},
      {kind::RemoveFingerprint{id, "654321"}, "指紋の削除に失敗しました: CTAP2_ERR_PIN_INVALID (0x31)"},
  };
  for (auto& c : cases) {
    key->clear_command_log();
    auto result = run(c.request);
    ASSERT_FALSE(result) << operation_name(c.request);
    EXPECT_EQ(result.error(), c.expected);
    // Seven, not six, shows that the wrong PIN was sent once and not tried again with the other
    // command byte. The rename text has no "1st" and "2nd" part for the same reason.
    EXPECT_EQ(key->pin_retries(), 7) << operation_name(c.request);
    EXPECT_EQ(count_bio(*key, kEnumerate) + count_bio(*key, kSetName) + count_bio(*key, kRemove), 0u);
    // Without this listing the counter would go 7, 6, 5 over the three cases and the check for 7
    // would fail from the second on.
    ASSERT_EQ(listed_ids().size(), 1u);  // the right PIN restores the retries
  }
  EXPECT_EQ(key->fingerprint_count(), 1u);
}

// The library refuses an empty PIN itself; nothing is sent to the key as a PIN.
TEST_F(Fingerprints, AMissingPinNeverReachesTheKeyAsAPin) {
  auto key = plug_bio(1);
  const std::string id = listed_ids().at(0);
  const std::string refused = "FIDO_ERR_INVALID_ARGUMENT";
  // Unlike a wrong PIN, this refusal does not end the operation at the first attempt, so the
  // rename text quotes it twice.
  struct Case {
    ServiceRequest request;
    std::string expected;
  } cases[] = {
      {kind::ListFingerprints{""}, "登録済み指紋一覧の取得に失敗しました: " + refused},
      {kind::SetFingerprintName{id, "x", ""}, "指紋の名前変更に失敗しました (1st: " + refused + ", 2nd: " + refused + ")"},
      {kind::RemoveFingerprint{id, ""}, "指紋の削除に失敗しました: " + refused},
      {kind::StartBioEnroll{"", "x"}, "指紋登録の開始に失敗しました: " + refused},
  };
  for (auto& c : cases) {
    auto result = run(c.request);
    ASSERT_FALSE(result) << operation_name(c.request);
    EXPECT_EQ(result.error(), c.expected);
  }
  EXPECT_EQ(key->pin_retries(), 8);
  // The name and the count are unchanged, so nothing was renamed, removed or enrolled.
  EXPECT_EQ(key->fingerprint_names(), std::vector<std::string>{"finger 1"});
}

TEST_F(Fingerprints, ATemplateIdThatIsNotHexadecimalIsRefusedBeforeTheKeyIsOpened) {
  auto key = plug_bio(1);
  key->clear_command_log();
  // "abc" has three digits and fails on its length. The other two have an even length and fail on
  // a character, whose index counts from 0: g is at 1 in "0g12" and the blank is at 2 in "01 2".
  struct Case {
    ServiceRequest request;
    std::string expected;
  } cases[] = {
      {kind::SetFingerprintName{"abc", "x", kVirtualKeyPin}, "無効なテンプレートIDです: OddLength"},
      {kind::RemoveFingerprint{"0g12", kVirtualKeyPin},
       "無効なテンプレートIDです: InvalidHexCharacter { c: 'g', index: 1 }"},
      {kind::RemoveFingerprint{"01 2", kVirtualKeyPin},
       "無効なテンプレートIDです: InvalidHexCharacter { c: ' ', index: 2 }"},
  };
  for (auto& c : cases) {
    auto result = run(c.request);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.expected);
  }
  EXPECT_TRUE(key->command_log().empty());
}

TEST_F(Fingerprints, AForcedPinChangeRefusesThePinBeforeAnyPinExchange) {
  auto key = plug_bio(1);
  {
    // The inner block closes this connection before the requests below open the key themselves.
    auto bridge = hid::open_fido_bridge(key->path());
    ASSERT_TRUE(bridge) << bridge.error();
    ASSERT_EQ(fido_dev_force_pin_change(bridge->get(), kVirtualKeyPin), FIDO_OK);
  }
  const std::string refusal =
      "FORCE_PIN_CHANGE: このキーは次回 PIN 変更が必要なため、PIN を変更するまで PIN を使う操作はできません。";
  // The requests are of different kinds, so each is wrapped in a ServiceRequest to give the list
  // one element type. The id "01" is valid hexadecimal, which leaves the forced PIN change as the
  // reason for the refusal.
  for (ServiceRequest request :
       {ServiceRequest{kind::ListFingerprints{kVirtualKeyPin}}, ServiceRequest{kind::SetFingerprintName{"01", "x", kVirtualKeyPin}},
        ServiceRequest{kind::RemoveFingerprint{"01", kVirtualKeyPin}}, ServiceRequest{kind::StartBioEnroll{kVirtualKeyPin, "x"}}}) {
    // Forcing the change used the PIN itself, so the log has to be emptied before the PIN commands
    // (0x06) are counted.
    key->clear_command_log();
    auto result = run(request);
    ASSERT_FALSE(result) << operation_name(request);
    EXPECT_EQ(result.error(), refusal);
    EXPECT_EQ(key->count_commands(0x06), 0u) << operation_name(request);
    EXPECT_TRUE(bio_command_bytes(*key).empty()) << operation_name(request);
  }
  // The refused enrolment must not have emitted a progress event either.
  EXPECT_TRUE(events_.empty());
  // The sensor information needs no PIN and is still answered.
  EXPECT_TRUE(run(kind::GetBioSensorInfo{}));
}

}  // namespace
}  // namespace qxv_fido_core
