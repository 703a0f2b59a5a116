// The core's own authenticatorMakeCredential and PIN protocol one, against the virtual authenticator: the
// parameter map as encoded, PIN tokens, touch-only registrations, exclusions and the time-out wording.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "transport/cbor_item.h"
#include "operations/make_credential.h"
#include "transport/pin_protocol_one.h"
#include "virtual_bus_fixture.h"
#include "virtual_key/pass_through.h"

namespace qxv_fido_core::fido {
namespace {

constexpr std::uint8_t kStatusPinInvalid = 0x31;
constexpr std::uint8_t kStatusExcluded = 0x19;

// A complete, valid request that each test then bends in one respect. The algorithm list,
// exclusions and hmac_secret stay at their defaults, which the encoding tests rely on when they
// compare the exact set of keys sent.
MakeCredentialParams params_for(UvMode mode, std::string pin = {}) {
  MakeCredentialParams params;
  params.uv_mode = mode;
  params.pin = std::move(pin);
  params.rp_id = "example.corvyn.app";
  params.rp_name = "Example";
  params.challenge = Bytes(32, 0x42);
  params.user_id = {1, 2, 3};
  params.user_name = "alice";
  params.user_display_name = "Alice";
  return params;
}

// A null or non-text item yields a marker instead of a crash, so a missing field shows up as a
// readable mismatch. The length is passed explicitly because libcbor strings are not
// null-terminated.
std::string text_of(const cbor_item_t* item) {
  if (!item || !cbor_isa_string(item)) return "<not text>";
  return std::string(reinterpret_cast<const char*>(cbor_string_handle(item)), cbor_string_length(item));
}

// Returns a pointer into the map, not a new reference: it must not be released and is valid only
// while the decoded item lives. A null or non-map argument ends the loop before its size is read
// and gives nullptr, which text_of accepts in turn.
const cbor_item_t* text_key(const cbor_item_t* map, std::string_view key) {
  for (std::size_t i = 0; map && cbor_isa_map(map) && i < cbor_map_size(map); ++i) {
    if (text_of(cbor_map_handle(map)[i].key) == key) return cbor_map_handle(map)[i].value;
  }
  return nullptr;
}

// Keeps the encoded order, so comparing with a vector checks the order of the keys as well as
// their presence. CTAP's canonical CBOR puts shorter text keys first, hence "id", "name",
// "displayName".
std::vector<std::string> text_keys(const cbor_item_t* map) {
  std::vector<std::string> keys;
  for (std::size_t i = 0; map && cbor_isa_map(map) && i < cbor_map_size(map); ++i) {
    keys.push_back(text_of(cbor_map_handle(map)[i].key));
  }
  return keys;
}

// Needs a non-null map with unsigned integer keys; unlike text_keys it has no guard. The order is
// again the encoded one.
std::vector<std::uint64_t> int_keys(const cbor_item_t* map) {
  std::vector<std::uint64_t> keys;
  for (std::size_t i = 0; i < cbor_map_size(map); ++i) keys.push_back(cbor_get_int(cbor_map_handle(map)[i].key));
  return keys;
}

// CBOR stores a negative integer as n, meaning -1 - n. The algorithm -7 therefore arrives as raw
// 6, and -257 as raw 256.
std::int64_t int_of(const cbor_item_t* item) {
  const auto raw = static_cast<std::int64_t>(cbor_get_int(item));
  return cbor_isa_negint(item) ? -1 - raw : raw;
}

// Runs the encoder and reads its bytes back, so the tests look at what would be sent and not at
// the parameters. The caller must keep the returned CborItem alive while it uses pointers found
// inside it. EXPECT is used because ASSERT cannot appear in a function that returns a value.
CborItem decoded(const MakeCredentialParams& params, std::span<const std::uint8_t> auth_param = {}) {
  const Bytes hash(32, 0xAB);
  auto encoded = encode_make_credential(params, hash, auth_param);
  EXPECT_TRUE(encoded) << encoded.error();
  auto item = cbor_decode(*encoded);
  EXPECT_TRUE(item) << item.error();
  return std::move(item).value();
}

TEST(MakeCredentialEncoding, EmptyTextsAndUserIdAreSentAsPlaceholders) {
  auto params = params_for(UvMode::None);
  params.rp_name.clear();
  params.user_id.clear();
  params.user_name.clear();
  params.user_display_name.clear();
  auto map = decoded(params);
  // Keys 5, 6, 8 and 9 are left out entirely when there are no exclusions, no extension and no PIN
  // token; they are not sent as empty values.
  EXPECT_EQ(int_keys(map.get()), (std::vector<std::uint64_t>{1, 2, 3, 4, 7}));
  const cbor_item_t* rp = cbor_map_find(map.get(), 2);
  EXPECT_EQ(text_keys(rp), (std::vector<std::string>{"id", "name"}));
  EXPECT_EQ(text_of(text_key(rp, "name")), " ");
  const cbor_item_t* user = cbor_map_find(map.get(), 3);
  EXPECT_EQ(text_keys(user), (std::vector<std::string>{"id", "name", "displayName"}));
  const auto id = cbor_bytes_of(text_key(user, "id"));
  // One zero byte, not an empty string: the placeholder for a missing user id has length 1.
  EXPECT_EQ(Bytes(id.begin(), id.end()), Bytes{0x00});
  EXPECT_EQ(text_of(text_key(user, "name")), " ");
  EXPECT_EQ(text_of(text_key(user, "displayName")), " ");
}

TEST(MakeCredentialEncoding, AlgorithmsExclusionsExtensionsAndOptionsByCase) {
  // Each row gives the inputs first and then what must be on the wire: the top-level keys, the
  // algorithm ids in order and the option names. An empty algorithm list is sent as -7 alone.
  // Exclusions add key 5, hmac_secret adds key 6, and a PIN token adds keys 8 and 9.
  struct Case {
    const char* name;
    UvMode mode;
    std::vector<std::int64_t> algorithms;
    std::vector<Bytes> exclude;
    bool hmac_secret;
    std::vector<std::uint64_t> keys;
    std::vector<std::int64_t> sent_algorithms;
    std::vector<std::string> options;
  };
  const std::vector<Case> cases = {
      {"defaults", UvMode::None, {}, {}, false, {1, 2, 3, 4, 7}, {-7}, {"rk"}},
      {"EdDSA first", UvMode::None, {-8, -7}, {}, false, {1, 2, 3, 4, 7}, {-8, -7}, {"rk"}},
      {"built-in uv", UvMode::BuiltIn, {}, {}, false, {1, 2, 3, 4, 7}, {-7}, {"rk", "uv"}},
      {"exclusions and hmac", UvMode::None, {-257}, {{1}, {2, 2}}, true, {1, 2, 3, 4, 5, 6, 7}, {-257}, {"rk"}},
      {"pin", UvMode::Pin, {}, {}, false, {1, 2, 3, 4, 7, 8, 9}, {-7}, {"rk"}},
  };
  const Bytes auth_param(16, 0x5C);
  for (const auto& c : cases) {
    // The PIN is set in every row, yet only the pin row may show keys 8 and 9: a PIN left in the
    // parameters must not change a request made in another mode.
    auto params = params_for(c.mode, "1234");
    params.algorithms = c.algorithms;
    params.exclude_list = c.exclude;
    params.hmac_secret = c.hmac_secret;
    // Both arms are spelled out as spans because the conditional operator needs one common type.
    // The empty span stands for having no token.
    auto map = decoded(params, c.mode == UvMode::Pin ? std::span<const std::uint8_t>(auth_param) : std::span<const std::uint8_t>());
    EXPECT_EQ(int_keys(map.get()), c.keys) << c.name;
    const cbor_item_t* algorithms = cbor_map_find(map.get(), 4);
    // Collected in the order sent, since that order states the preference: "EdDSA first" must give
    // -8 before -7.
    std::vector<std::int64_t> sent;
    for (std::size_t i = 0; i < cbor_array_size(algorithms); ++i) {
      const cbor_item_t* entry = cbor_array_handle(algorithms)[i];
      EXPECT_EQ(text_keys(entry), (std::vector<std::string>{"alg", "type"})) << c.name;
      EXPECT_EQ(text_of(text_key(entry, "type")), "public-key") << c.name;
      sent.push_back(int_of(text_key(entry, "alg")));
    }
    EXPECT_EQ(sent, c.sent_algorithms) << c.name;
    const cbor_item_t* options = cbor_map_find(map.get(), 7);
    EXPECT_EQ(text_keys(options), c.options) << c.name;
    EXPECT_FALSE(cbor_get_bool(text_key(options, "rk"))) << c.name;
    // Absence needs no failure here, because the key list compared above already demands key 5 in
    // the exclusions row and forbids it elsewhere.
    if (const cbor_item_t* excluded = cbor_map_find(map.get(), 5)) {
      // Stops the test before the loop below could index past the end of the encoded array.
      ASSERT_EQ(cbor_array_size(excluded), c.exclude.size());
      for (std::size_t i = 0; i < c.exclude.size(); ++i) {
        const auto id = cbor_bytes_of(text_key(cbor_array_handle(excluded)[i], "id"));
        EXPECT_EQ(Bytes(id.begin(), id.end()), c.exclude[i]) << c.name;
      }
    }
    if (c.mode == UvMode::Pin) {
      EXPECT_EQ(cbor_bytes_of(cbor_map_find(map.get(), 8)).size(), 16u);
      EXPECT_EQ(int_of(cbor_map_find(map.get(), 9)), 1);
    }
  }
}

// Compares raw bytes, since decoding would hide a longer form. 0xA5 is the map type 0xA0 plus 5
// entries, and a key of 1 fits in its initial byte; the longer form 0x18 0x01 would decode to the
// same value but is not canonical CTAP CBOR.
TEST(MakeCredentialEncoding, SmallIntegersUseTheShortestForm) {
  auto params = params_for(UvMode::None);
  params.user_id.clear();
  const Bytes hash(32, 0xAB);
  auto encoded = encode_make_credential(params, hash, {});
  ASSERT_TRUE(encoded);
  EXPECT_EQ((*encoded)[0], 0xA5);  // map of five
  EXPECT_EQ((*encoded)[1], 0x01);  // key 1 in one byte
}

// The 32-byte input is two AES blocks and must come back unchanged after both directions.
// Seventeen bytes is one block and one byte over, which is refused, as no padding is added.
TEST(PinProtocolOne, AesRefusesPartialBlocksAndRoundTrips) {
  const Bytes key(32, 7);
  const Bytes block(32, 9);
  auto encrypted = aes256_cbc_zero_iv(key, block, true);
  ASSERT_TRUE(encrypted);
  // Without this, a function that merely copied its input would pass the round trip.
  EXPECT_NE(*encrypted, block);
  EXPECT_EQ(*aes256_cbc_zero_iv(key, *encrypted, false), block);
  EXPECT_FALSE(aes256_cbc_zero_iv(key, Bytes(17, 0), false));
  const Bytes data{1, 2};
  const auto appended = append_sha256(data, Bytes(32, 0));
  // Two data bytes followed by a 32-byte digest make 34. The digest covers the second argument
  // only, and the size must hold before the comparison below starts at offset 2.
  ASSERT_EQ(appended.size(), 34u);
  const auto digest = sha256(Bytes(32, 0));
  EXPECT_TRUE(std::equal(digest.begin(), digest.end(), appended.begin() + 2));
}

class MakeCredentialVirtual : public testing::VirtualBusTest {
 protected:
  // make_credential_raw takes no device path, so the plugged key must be made the selected device
  // before the call.
  std::shared_ptr<virtual_key::VirtualKey> plug_selected(const std::string& profile) {
    auto key = plug(profile);
    SELECTED_DEVICE.set(key->path());
    return key;
  }
};

TEST_F(MakeCredentialVirtual, APinTokenFromProtocolOneAuthorisesTheRegistration) {
  auto key = plug_selected("fido2-pin");
  auto made = make_credential_raw(params_for(UvMode::Pin, virtual_key::kVirtualKeyPin));
  ASSERT_TRUE(made) << made.failure().text;
  EXPECT_FALSE(made->credential_id.empty());
  EXPECT_EQ(made->fmt, "packed");
  EXPECT_EQ(made->aaguid.size(), 16u);
  EXPECT_EQ(key->count_commands(kCtapClientPin), 2u);  // getKeyAgreement, getPinToken
  // The log also holds the commands that led up to the registration, so those are filtered out
  // before checking that exactly one makeCredential was sent.
  std::vector<virtual_key::LoggedCommand> make;
  for (const auto& command : key->command_log()) {
    if (command.command == kCtapMakeCredential) make.push_back(command);
  }
  ASSERT_EQ(make.size(), 1u);
  EXPECT_EQ(make[0].status, 0x00);
  // The logged payload starts with the command byte; the CBOR map follows it, hence the skip of
  // one.
  auto sent = cbor_decode(std::span(make[0].payload).subspan(1));
  ASSERT_TRUE(sent);
  EXPECT_EQ(int_of(cbor_map_find(sent->get(), 9)), 1);
}

// The failure arises while the token is being fetched, so the status is the one clientPIN returned
// and makeCredential never reaches the key.
TEST_F(MakeCredentialVirtual, AWrongPinIsTheTokenExchangesStatusAndCostsARetry) {
  auto key = plug_selected("fido2-pin");
  const int before = key->pin_retries();
  auto made = make_credential_raw(params_for(UvMode::Pin, "999999"));
  ASSERT_FALSE(made);
  EXPECT_EQ(made.failure().status, std::optional<std::uint8_t>(kStatusPinInvalid));
  EXPECT_EQ(key->pin_retries(), before - 1);
  EXPECT_EQ(key->count_commands(kCtapMakeCredential), 0u);
  // The key is released: the right PIN works at once.
  EXPECT_TRUE(make_credential_raw(params_for(UvMode::Pin, virtual_key::kVirtualKeyPin)));
}

TEST_F(MakeCredentialVirtual, TouchOnlySendsNoTokenAndExcludedCredentialsAreRefused) {
  auto key = plug_selected("fido2");
  auto params = params_for(UvMode::None);
  auto made = make_credential_raw(params);
  ASSERT_TRUE(made) << made.failure().text;
  EXPECT_EQ(key->count_commands(kCtapClientPin), 0u);

  // The credential the key owns comes second, behind an id it never issued, so a key or encoder
  // that considered just the first entry would let the registration through.
  params.exclude_list = {Bytes{9, 9, 9}, made->credential_id};
  auto again = make_credential_raw(params);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.failure().status, std::optional<std::uint8_t>(kStatusExcluded));
}

TEST_F(MakeCredentialVirtual, ADeniedTouchIsAStatusForTheCaller) {
  auto key = plug_selected("fido2");
  key->set_user(virtual_key::UserScript::deny());
  auto made = make_credential_raw(params_for(UvMode::None));
  ASSERT_FALSE(made);
  // Asserted first because the next line dereferences the optional. The test fixes no particular
  // status, just that the key answered with an error.
  ASSERT_TRUE(made.failure().status.has_value());
  EXPECT_NE(*made.failure().status, 0x00);
}

// Hands the bus's reports through until the first packet of the makeCredential reply; the rest of that
// reply never comes, as from a key that stalls part-way.
class StallAfterFirstPacket : public virtual_key::PassThroughConnection {
 public:
  using PassThroughConnection::PassThroughConnection;
  corvyn::Result<std::size_t> write(std::span<const std::uint8_t> report) override {
    // Set before the report is passed on, so the flag is already up when the reply is read.
    // Replies to earlier commands, such as getInfo, go through untouched.
    if (virtual_key::starts_cbor_command(report, kCtapMakeCredential)) awaiting_ = true;
    return PassThroughConnection::write(report);
  }
  // The packet that triggers the stall is still delivered; silence starts with the next read. The
  // caller thus sees a reply that has begun and then waits for continuation packets that never
  // come.
  corvyn::Result<std::size_t> read(std::span<std::uint8_t> buffer, int timeout_ms) override {
    if (stalled_) {  // silent for the whole wait, as a HID read that times out
      std::this_thread::sleep_for(std::chrono::milliseconds(timeout_ms));
      return std::size_t{0};
    }
    auto read = PassThroughConnection::read(buffer, timeout_ms);
    // A read as long as an output report carries one extra leading byte, which shifts the frame by
    // one. The command byte then follows the 4-byte channel id, at index 4 or 5.
    const std::size_t start = read && *read == hid::kOutputReportSize ? 1 : 0;
    // 0x90 is CTAPHID_CBOR (0x10) with the initial-packet bit 0x80 set. Keep-alive packets carry
    // another command byte, so they pass through while the key waits for a touch.
    if (awaiting_ && read && *read > start + 4 && buffer[start + 4] == 0x90) stalled_ = true;
    return read;
  }

 private:
  bool awaiting_ = false;
  bool stalled_ = false;
};

// Only the wait for the reply to begin is the wait for a touch: a reply that stalls after its first packet
// fails within the continuation wait with the transport's own text.
TEST_F(MakeCredentialVirtual, AReplyThatStallsPartWayIsNotATouchTimeOut) {
  plug_selected("fido2");
  // Replaced after plugging and before the request, because the wrapper applies to connections
  // opened from then on. Each connection gets its own flags.
  hid::set_hid_backend(std::make_shared<virtual_key::PassThroughBackend>(
      bus_, [](auto opened) { return std::make_unique<StallAfterFirstPacket>(std::move(opened)); }));
  const auto start = std::chrono::steady_clock::now();
  auto made = make_credential_raw(params_for(UvMode::None));
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(made);
  // No status byte was received in full, so the failure has text alone.
  EXPECT_FALSE(made.failure().status.has_value());
  EXPECT_EQ(made.failure().text, "継続パケットの受信がタイムアウトしました。");
  EXPECT_LT(elapsed, std::chrono::seconds(5));
}

// The reply-deadline text is the one input here that gains the USER_ACTION_TIMEOUT prefix. Other
// texts must come back unchanged, including another time-out whose wording is similar.
TEST(MakeCredentialTimeout, TheReplyDeadlineBecomesUserActionTimeoutAndOtherTextsPassThrough) {
  EXPECT_EQ(touch_timeout_text("応答がタイムアウトしました。"), "USER_ACTION_TIMEOUT: キーのタッチ待機時間がタイムアウトしました。");
  // A reply that began and then stalled is not the person's touch running out.
  EXPECT_EQ(touch_timeout_text("継続パケットの受信がタイムアウトしました。"), "継続パケットの受信がタイムアウトしました。");
  EXPECT_EQ(touch_timeout_text("CTAPHID 通信エラー: 0x06"), "CTAPHID 通信エラー: 0x06");
}

}  // namespace
}  // namespace qxv_fido_core::fido
