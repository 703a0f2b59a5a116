// Replies whose CBOR claims more than its bytes, nests too deep or never ends, in every reply the core reads
// (getInfo, clientPIN, makeCredential, credential management, bio enrolment, the raw console), and replies
// whose counts announce more than the key can hold, against the virtual key: each is refused with its reason
// (the raw console shows the reply undecoded), and no call costs more memory than a small multiple of it.
#include <fido.h>
#include <fido/credman.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>

#include "hid/fido_bridge.h"
#include "model/library_error.h"
#include "operations/device_info.h"
#include "operations/fingerprints.h"
#include "operations/passkeys.h"
#include "operations/playground.h"
#include "operations/raw_command.h"
#include "peak_rss.h"
#include "qxv_fido_core/service.h"
#include "virtual_bus_fixture.h"

namespace qxv_fido_core::fido {
namespace {

const std::string kPin = virtual_key::kVirtualKeyPin;
// Far below what one hostile claim cost before the bounds walk (2 to 8 GiB), far above a call's own needs.
constexpr long kMaxGrowthKib = 64 * 1024;

Bytes bytes_of(const std::string& hex) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

std::string repeated(const std::string& hex, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += hex;
  return out;
}

// A makeCredential reply whose outer CBOR is sound but whose authData holds a credential public key claiming
// 2^28 elements: libfido2 hands that key to libcbor itself.
std::string hostile_auth_data_reply() {
  const std::string auth_data = repeated("00", 32) + "41" + "00000000" + repeated("11", 16) + "0001" + "aa" +
                                "a1019a0fffffff";
  return "a3" "01" "646e6f6e65" "02" "58" + fmt::format("{:02x}", auth_data.size() / 2) + auth_data + "03a0";
}

struct HostileBody {
  const char* what;
  std::string hex;
  const char* reason;
};

const std::vector<HostileBody>& hostile_bodies() {
  static const std::vector<HostileBody> bodies = {
      {"member claiming 2^28 elements", "a2019a0fffffff", "claims 268435455 elements"},
      {"map claiming 2^28 entries", "ba0fffffff", "claims 268435455 entries"},
      {"byte string claiming 2 GiB", "a1015a7fffffff", "claims 2147483647 bytes"},
      {"text string claiming 2^32 bytes", "a1017b0000000100000000", "claims 4294967296 bytes"},
      {"arrays 200 deep", repeated("81", 200) + "01", "deeper than 64"},
      {"indefinite map holding a huge claim", "bf019f9a0fffffff", "claims 268435455 elements"},
      {"indefinite arrays without an end", repeated("9f", 100), "deeper than 64"},
  };
  return bodies;
}

class HostileReplies : public testing::VirtualBusTest {
 protected:
  std::shared_ptr<virtual_key::VirtualKey> plug_selected(const std::string& profile) {
    auto key = plug(profile);
    SELECTED_DEVICE.set(key->path());
    return key;
  }
};

// One path: the key profile, the CTAP commands whose replies are replaced, and the call that reads them
// (its error text, or nothing when it wrongly succeeded).
struct ReplyPath {
  const char* name;
  const char* profile;
  std::vector<std::uint8_t> commands;
  std::function<std::optional<std::string>()> call;
};

std::optional<std::string> error_of(const auto& result) {
  if (result) return std::nullopt;
  return result.error();
}

std::vector<ReplyPath> reply_paths() {
  const EventSink sink{nullptr, noop_event_sink};
  return {
      {"getInfo", "fido2", {0x04}, [] { return error_of(get_device_info()); }},
      {"clientPIN through libfido2", "fido2-pin", {0x06}, [] { return error_of(list_passkeys(kPin)); }},
      {"clientPIN of the anchor registration", "fido2-pin", {0x06},
       [sink] { return error_of(execute_request(kind::RegisterKeyAnchor{{}, kPin, false, false}, sink)); }},
      {"makeCredential of the anchor registration", "fido2", {0x01},
       [sink] { return error_of(execute_request(kind::RegisterKeyAnchor{{}, std::nullopt, false, true}, sink)); }},
      {"credential management", "fido2-pin", {0x0A, 0x41}, [] { return error_of(list_passkeys(kPin)); }},
      {"bio enrolment", "bio", {0x09, 0x40}, [] { return error_of(get_bio_sensor_info()); }},
  };
}

TEST_F(HostileReplies, EachReplyIsRefusedWithItsReasonAtTheCostOfItsSize) {
  ASSERT_TRUE(testing::reset_peak_rss()) << "peak resident size cannot be reset here";
  long worst_kib = 0;
  for (const auto& path : reply_paths()) {
    for (const auto& body : hostile_bodies()) {
      SCOPED_TRACE(std::string(path.name) + ": " + body.what);
      auto key = plug_selected(path.profile);
      Bytes reply{0x00};
      const Bytes cbor = bytes_of(body.hex);
      reply.insert(reply.end(), cbor.begin(), cbor.end());
      // Enough for every retry and open attempt of the path; what is left goes with the key.
      for (std::uint8_t command : path.commands) {
        for (int i = 0; i < 6; ++i) key->reply_next(command, reply);
      }
      testing::reset_peak_rss();
      const long before = testing::rss_kib();
      const auto error = path.call();
      const long growth = testing::peak_rss_kib() - before;
      worst_kib = std::max(worst_kib, growth);
      ASSERT_TRUE(error.has_value()) << "the call succeeded";
      EXPECT_NE(error->find(body.reason), std::string::npos) << *error;
      if (std::getenv("CORVYN_SHOW_REFUSALS")) std::printf("%s: %s (%ld KiB)\n", path.name, error->c_str(), growth);
      EXPECT_LT(growth, kMaxGrowthKib);
      bus_->unplug(key);
    }
  }
  RecordProperty("worst_peak_growth_kib", static_cast<int>(worst_kib));
}

// The raw console shows what it can of a reply and decides by the status byte alone: each hostile body comes
// back with status 0x00 and its bytes, decoded only where it is sound (the console follows 256 levels), at the
// same small cost.
TEST_F(HostileReplies, TheRawConsoleKeepsEachReplyUndecodedAtTheCostOfItsSize) {
  ASSERT_TRUE(testing::reset_peak_rss()) << "peak resident size cannot be reset here";
  auto key = plug_selected("fido2");
  CtapCommandRequest request;
  request.command_type = "cbor";
  request.payload_hex = "04";
  for (const auto& body : hostile_bodies()) {
    SCOPED_TRACE(body.what);
    Bytes reply{0x00};
    const Bytes cbor = bytes_of(body.hex);
    reply.insert(reply.end(), cbor.begin(), cbor.end());
    key->reply_next(0x04, reply);
    testing::reset_peak_rss();
    const long before = testing::rss_kib();
    auto response = execute_raw_command(request, EventSink{nullptr, noop_event_sink});
    const long growth = testing::peak_rss_kib() - before;
    ASSERT_TRUE(response) << response.error();
    EXPECT_TRUE(response->success);
    EXPECT_EQ(response->status_code, 0);
    EXPECT_EQ(response->response_hex, "00" + body.hex);
    EXPECT_EQ(response->decoded_cbor.has_value(), std::string_view(body.what) == "arrays 200 deep");
    EXPECT_LT(growth, kMaxGrowthKib);
  }
}

// The outer CBOR is sound but the authenticator data inside it is not: refused before libfido2 parses it,
// whether the core reads the reply itself or libfido2 does through the bridge.
TEST_F(HostileReplies, AuthenticatorDataIsBoundedInsideItsByteString) {
  ASSERT_TRUE(testing::reset_peak_rss());
  Bytes reply{0x00};
  const Bytes cbor = bytes_of(hostile_auth_data_reply());
  reply.insert(reply.end(), cbor.begin(), cbor.end());
  {
    auto key = plug_selected("fido2");
    key->reply_next(0x01, reply);
    const long before = testing::rss_kib();
    auto result = execute_request(kind::RegisterKeyAnchor{{}, std::nullopt, false, true}, EventSink{nullptr, noop_event_sink});
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().find("credential public key: CBOR array at byte 2 claims 268435455 elements"),
              std::string::npos) << result.error();
    EXPECT_LT(testing::peak_rss_kib() - before, kMaxGrowthKib);
    bus_->unplug(key);
  }
  {
    auto key = plug("fido2");
    auto device = hid::open_fido_bridge(key->path(), hid::call_budget(hid::kFidoQuickTimeoutMs));
    ASSERT_TRUE(device.ok()) << device.error();
    key->reply_next(0x01, reply);
    fido_cred_t* cred = fido_cred_new();
    const unsigned char client_data_hash[32] = {1};
    const unsigned char user_id[4] = {1, 2, 3, 4};
    ASSERT_EQ(fido_cred_set_type(cred, COSE_ES256), FIDO_OK);
    ASSERT_EQ(fido_cred_set_clientdata_hash(cred, client_data_hash, sizeof client_data_hash), FIDO_OK);
    ASSERT_EQ(fido_cred_set_rp(cred, "bridge.example", "Bridge"), FIDO_OK);
    ASSERT_EQ(fido_cred_set_user(cred, user_id, sizeof user_id, "user", nullptr, nullptr), FIDO_OK);
    testing::reset_peak_rss();
    const long before = testing::rss_kib();
    const int r = fido_dev_make_cred(device->get(), cred, nullptr);
    const long growth = testing::peak_rss_kib() - before;
    fido_cred_free(&cred);
    EXPECT_NE(r, FIDO_OK);
    EXPECT_NE(library_error_text(r).find("credential public key: CBOR array at byte 2 claims 268435455 elements"),
              std::string::npos) << library_error_text(r);
    EXPECT_LT(growth, kMaxGrowthKib);
  }
}

// A status byte 0 and the CBOR `hex`.
Bytes reply_of(const std::string& hex) {
  Bytes reply{0x00};
  const Bytes cbor = bytes_of(hex);
  reply.insert(reply.end(), cbor.begin(), cbor.end());
  return reply;
}

// enumerateRPsBegin: {3: {"id": "a"}, 4: 32 zero bytes, 5: totalRPs}.
std::string rps_begin_reply(std::uint32_t total) {
  return "a3" "03a16269646161" "045820" + repeated("00", 32) + fmt::format("051a{:08x}", total);
}

// enumerateCredentialsBegin: {6: {"id": h'01'}, 7: {"id": h'01', "type": "public-key"}, 9: totalCredentials}.
std::string credentials_begin_reply(std::uint32_t total) {
  return "a3" "06a16269644101" "07a26269644101" "6474797065" "6a7075626c69632d6b6579" +
         fmt::format("091a{:08x}", total);
}

// getAssertion: {1: {"id": h'01', "type": "public-key"}, 2: authData (37 bytes, UP), 3: h'01',
// 5: numberOfCredentials}.
std::string assertion_reply(std::uint32_t number) {
  return "a4" "01a26269644101" "6474797065" "6a7075626c69632d6b6579" "025825" + repeated("00", 32) + "01" +
         "00000000" "034101" + fmt::format("051a{:08x}", number);
}

// Calls `call` on the libfido2 bridge opened on `key` (credential management as 0x41, the bridge's default),
// and answers its failure text (nothing on success).
std::optional<std::string> through_bridge(const virtual_key::VirtualKey& key,
                                          const std::function<int(fido_dev_t*)>& call) {
  auto device = hid::open_fido_bridge(key.path(), hid::call_budget(hid::kFidoExchangesTimeoutMs));
  if (!device.ok()) return device.error();
  const int r = call(device->get());
  if (r == FIDO_OK) return std::nullopt;
  return library_error_text(r);
}

int list_credentials_of_a(fido_dev_t* device) {
  fido_credman_rk_t* rk = fido_credman_rk_new();
  const int r = fido_credman_get_dev_rk(device, "a", rk, kPin.c_str());
  fido_credman_rk_free(&rk);
  return r;
}

std::optional<std::string> playground_sign_in(std::vector<std::string> allowed) {
  PlaygroundAuthenticateRequest request;
  for (auto& id : allowed) request.allow_credentials.push_back({std::move(id)});
  request.user_verification = "discouraged";
  return error_of(execute_request(kind::PlaygroundAuthenticate{std::move(request)}, EventSink{nullptr, noop_event_sink}));
}

// libfido2 reserves and zero-fills an array of the size these counts announce before it reads on (measured
// before the limit: 5*10^7 relying parties took 1.57 GB, 10^6 credentials 642 MB, 10^6 assertions 205 MB).
// Each is refused on the path's own failure with the reason, costing no more than the reply.
TEST_F(HostileReplies, CountsBeyondWhatTheKeyCanHoldAreRefusedAtTheCostOfTheReply) {
  struct Case {
    const char* what;
    const char* profile;
    std::uint8_t command;
    std::string reply_hex;
    std::function<std::optional<std::string>(const virtual_key::VirtualKey&)> call;
    const char* reason;
  };
  const Case cases[] = {
      {"totalRPs of a passkey listing", "fido2-pin", 0x0A, rps_begin_reply(50'000'000),
       [](const auto&) { return error_of(list_passkeys(kPin)); },
       "RP 一覧の取得に失敗しました: キーの応答を読み取れません: totalRPs announces 50000000, more than the key can "
       "hold (10000)"},
      {"totalCredentials of one relying party", "fido2-pin", hid::kCtapCredentialManagementPreview,
       credentials_begin_reply(1'000'000),
       [](const auto& key) { return through_bridge(key, list_credentials_of_a); },
       "キーの応答を読み取れません: totalCredentials announces 1000000, more than the key can hold (10000)"},
      {"numberOfCredentials of a sign-in without an allow list", "fido2", 0x02, assertion_reply(1'000'000),
       [](const auto&) { return playground_sign_in({}); },
       "キーの応答を読み取れません: numberOfCredentials announces 1000000, more than the key can hold (10000)"},
      {"numberOfCredentials beyond the allow list", "fido2", 0x02, assertion_reply(3),
       [](const auto&) { return playground_sign_in({"01", "02"}); },
       "キーの応答を読み取れません: numberOfCredentials announces 3, more than the request allowed (2)"},
  };
  ASSERT_TRUE(testing::reset_peak_rss());
  long worst_kib = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto key = plug_selected(c.profile);
    key->reply_next(c.command, reply_of(c.reply_hex));
    testing::reset_peak_rss();
    const long before = testing::rss_kib();
    const auto error = c.call(*key);
    const long growth = testing::peak_rss_kib() - before;
    worst_kib = std::max(worst_kib, growth);
    ASSERT_TRUE(error.has_value()) << "the call succeeded";
    EXPECT_NE(error->find(c.reason), std::string::npos) << *error;
    if (std::getenv("CORVYN_SHOW_REFUSALS")) std::printf("%s: %s (%ld KiB)\n", c.what, error->c_str(), growth);
    EXPECT_LT(growth, kMaxGrowthKib);
    bus_->unplug(key);
  }
  RecordProperty("worst_peak_growth_kib", static_cast<int>(worst_kib));
}

// The credential metadata read on an opened key bounds its later listings by existing + remaining
// discoverable credentials (the virtual key: 0 + 25); a count within it goes on to libfido2. Credential
// management goes out as 0x41, the bridge's default.
TEST_F(HostileReplies, TheCredentialMetadataBoundsTheListingsOfTheSameKey) {
  auto key = plug("fido2-pin");
  auto device = hid::open_fido_bridge(key->path(), hid::call_budget(hid::kFidoExchangesTimeoutMs));
  ASSERT_TRUE(device.ok()) << device.error();
  fido_credman_metadata_t* metadata = fido_credman_metadata_new();
  ASSERT_EQ(fido_credman_get_dev_metadata(device->get(), metadata, kPin.c_str()), FIDO_OK);
  EXPECT_EQ(fido_credman_rk_existing(metadata) + fido_credman_rk_remaining(metadata), 25u);
  fido_credman_metadata_free(&metadata);

  for (const std::uint32_t total : {26u, 25u}) {
    SCOPED_TRACE(total);
    key->reply_next(hid::kCtapCredentialManagementPreview, reply_of(rps_begin_reply(total)));
    fido_credman_rp_t* rps = fido_credman_rp_new();
    const int r = fido_credman_get_dev_rp(device->get(), rps, kPin.c_str());
    fido_credman_rp_free(&rps);
    const std::string error = r == FIDO_OK ? "" : library_error_text(r);
    const std::string refusal = "totalRPs announces 26, more than the key can hold (25)";
    EXPECT_EQ(error.find(refusal) != std::string::npos, total == 26) << error;
    // Within the limit libfido2 reads on and asks the key for the next relying party.
    EXPECT_EQ(key->command_log().back().sub_command, total == 26 ? 2 : 3);
  }
}

}  // namespace
}  // namespace qxv_fido_core::fido
