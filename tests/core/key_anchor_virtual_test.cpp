// Key anchor registration and identification through execute_request, against the virtual authenticator:
// CTAP2 and U2F round trips, the mapping of the key's refusals, and which waits for a touch happen.
#include <fido.h>
#include <fido/config.h>
#include <gtest/gtest.h>

#include "operations/key_anchor.h"
#include "hid/fido_bridge.h"
#include "qxv_fido_core/service.h"
#include "virtual_bus_fixture.h"

namespace qxv_fido_core {
namespace {

using corvyn::Json;

const EventSink kSink{nullptr, noop_event_sink};
const std::string kPin = virtual_key::kVirtualKeyPin;
constexpr std::uint8_t kMakeCredential = 0x01;
constexpr std::uint8_t kGetAssertion = 0x02;
constexpr std::uint8_t kClientPin = 0x06;
// CTAP2 and U2F command bytes overlap: 0x02 is getAssertion in one and authenticate in the other,
// and 0x01 is makeCredential or register. A count of these U2F values therefore has to filter on
// the transport too, as u2f_count does.
constexpr std::uint8_t kU2fAuthenticate = 0x02;
constexpr std::uint8_t kU2fRegister = 0x01;

// Operation results arrive as Json. A U2F identification without a match answers null, so the
// tests check is_null() for that outcome and convert only where an id is expected.
Bytes bytes_of(const Json& value) { return value.get<Bytes>(); }

class KeyAnchor : public testing::VirtualBusTest {
 protected:

  // Adds one for each log entry that came over transport 0x03 (CTAPHID_MSG) with this instruction.
  // When p1 is given, the entry's sub_command must equal it as well; without it, every P1 counts.
  static std::size_t u2f_count(const virtual_key::VirtualKey& key, std::uint8_t ins, std::optional<int> p1 = {}) {
    std::size_t n = 0;
    for (const auto& c : key.command_log()) n += c.transport == 0x03 && c.command == ins && (!p1 || c.sub_command == p1);
    return n;
  }
};

TEST_F(KeyAnchor, TheRelyingPartyIsAFixedDomainOfTwentyFourCharacters) {
  EXPECT_EQ(fido::ANCHOR_RP_ID, "keys.keystead.corvyn.app");
  auto challenge = fido::new_anchor_challenge();
  ASSERT_TRUE(challenge);
  ASSERT_EQ(challenge->size(), 32u);
  // The 32 bytes are one 16-byte UUID written twice, so bytes 0 to 15 must equal bytes 16 to 31.
  EXPECT_TRUE(std::equal(challenge->begin(), challenge->begin() + 16, challenge->begin() + 16));
  EXPECT_EQ((*challenge)[6] >> 4, 4);  // version-4 UUID
  EXPECT_NE(*challenge, *fido::new_anchor_challenge());
}

TEST_F(KeyAnchor, ACtap2AnchorIsRegisteredThenIdentifiedAmongOthers) {
  struct Case {
    const char* profile;
    kind::RegisterKeyAnchor request;
    std::optional<std::string> identify_pin;
    std::size_t client_pin_messages;
  };
  // The request holds the excluded ids, the PIN, whether the key may verify without a PIN, and
  // whether touch alone is acceptable. The first row takes the two clientPIN messages of a token
  // exchange (key agreement, then token); the touch-only row must send none.
  const std::vector<Case> cases = {
      {"fido2-pin", {{}, kPin, false, false}, kPin, 2},
      {"fido2", {{}, std::nullopt, false, true}, std::nullopt, 0},
  };
  for (const auto& c : cases) {
    auto key = plug_selected(c.profile);
    auto registered = run(c.request);
    ASSERT_TRUE(registered) << c.profile << ": " << registered.error();
    const Bytes id = bytes_of(*registered);
    ASSERT_FALSE(id.empty());
    // Counted before identification runs, so the figure covers the registration alone.
    EXPECT_EQ(key->count_commands(kClientPin), c.client_pin_messages) << c.profile;
    EXPECT_EQ(key->resident_credential_count(), 0u) << c.profile;  // not discoverable

    // The unknown id 1, 2, 3 comes first, so a right answer shows that the key's own id is found
    // behind one it does not know.
    auto identified = run(kind::IdentifyKey{{Bytes{1, 2, 3}, id}, c.identify_pin});
    ASSERT_TRUE(identified) << c.profile << ": " << identified.error();
    EXPECT_EQ(bytes_of(*identified), id) << c.profile;

    // Registering the same key again with its anchor excluded is refused.
    auto request = c.request;
    request.exclude_credential_ids = {id};
    auto again = run(request);
    ASSERT_FALSE(again) << c.profile;
    EXPECT_EQ(again.error(), "ALREADY_REGISTERED: このセキュリティキーは既にキー管理に登録されています。") << c.profile;
    bus_->unplug(key);
  }
}

TEST_F(KeyAnchor, RegistrationWithoutAnyWayToVerifyIsRefusedBeforeTheKeyIsOpened) {
  auto key = plug_selected("fido2");
  // An empty PIN string counts as no PIN. With both flags false as well, nothing is left to
  // register with.
  auto result = run(kind::RegisterKeyAnchor{{}, std::string(), false, false});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "PIN_REQUIRED: このセキュリティキーの登録にはPINの入力が必要です。");
  EXPECT_TRUE(key->command_log().empty());
}

TEST_F(KeyAnchor, RegistrationFailuresByStatus) {
  struct Case {
    bool uv_without_pin;
    std::uint8_t status;
    std::string text;
  };
  // The wording depends on the flag as well as the status: 0x36 means touch-only is not allowed
  // when the flag is false, but PIN required when it is true. Pairs without a wording of their own
  // fall back to the generic text with the status in lowercase hex, so 0x2A reads 0x2a.
  const std::vector<Case> cases = {
      {false, 0x36, "TOUCH_ONLY_NOT_ALLOWED: このキーは本人確認なしでは登録できない設定です。"},
      {false, 0x35, "TOUCH_ONLY_NOT_ALLOWED: このキーは本人確認なしでは登録できない設定です。"},
      {true, 0x36, "PIN_REQUIRED: このセキュリティキーの登録にはPINの入力が必要です。"},
      {true, 0x35, "アンカー登録に失敗しました (エラーコード: 0x35)"},
      {false, 0x2F, "USER_ACTION_TIMEOUT: キーのタッチ待機時間がタイムアウトしました。"},
      {false, 0x27, "USER_ACTION_TIMEOUT: キーのタッチ待機時間がタイムアウトしました。"},
      {false, 0x3B, "UP_REQUIRED: 物理タッチが検出されませんでした。キーのセンサーをしっかりと触れてください。"},
      {true, 0x3C, "UV_BLOCKED: 生体認証が一時的にロックされました。PINによる認証をお試しください。"},
      {true, 0x3F, "UV_INVALID: 指紋の照合に失敗しました。登録済みの指でセンサーを約1秒間しっかりとタッチしてください。"},
      {false, 0x2A, "アンカー登録に失敗しました (エラーコード: 0x2a)"},
  };
  auto key = plug_selected("fido2");
  for (const auto& c : cases) {
    // One key serves every row, so each injected status must be used up by its own call; one left
    // over would answer the next row.
    key->fail_next(kMakeCredential, c.status);
    auto result = run(kind::RegisterKeyAnchor{{}, std::nullopt, c.uv_without_pin, true});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.text) << "status " << int(c.status) << " uv " << c.uv_without_pin;
  }
}

TEST_F(KeyAnchor, PinFailuresOfTheTokenExchangeAreWorded) {
  auto key = plug_selected("fido2-pin");
  const int before = key->pin_retries();
  // Touch-only is allowed here, so trimming the blank to an empty PIN would turn this into a
  // touch-only request. The lost retry shows that the blank reached the key as a PIN.
  auto wrong = run(kind::RegisterKeyAnchor{{}, std::string(" "), false, true});  // blanks are a PIN
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), "PIN_INVALID: PINが正しくありません。");
  EXPECT_EQ(key->pin_retries(), before - 1);
  EXPECT_EQ(key->count_commands(kMakeCredential), 0u);
  key->fail_next(kClientPin, 0x34);
  auto blocked = run(kind::RegisterKeyAnchor{{}, kPin, false, false});
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error(), "アンカー登録に失敗しました (エラーコード: 0x34)");
}

TEST_F(KeyAnchor, IdentificationFailures) {
  auto key = plug_selected("fido2-pin");
  auto empty = run(kind::IdentifyKey{{}, kPin});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "登録済みキーのリストが空です。");
  EXPECT_TRUE(key->command_log().empty());

  auto unknown = run(kind::IdentifyKey{{Bytes(64, 0x11)}, kPin});
  ASSERT_FALSE(unknown);
  // rfind with position 0 can match only at the start, so this is a prefix test that leaves the
  // rest of the text open.
  EXPECT_EQ(unknown.error().rfind("キー照合に失敗しました (キーをタッチしてください): ", 0), 0u) << unknown.error();

  auto wrong_pin = run(kind::IdentifyKey{{Bytes(64, 0x11)}, std::string("999999")});
  ASSERT_FALSE(wrong_pin);
  EXPECT_NE(wrong_pin.error().find("0x31"), std::string::npos) << wrong_pin.error();
  EXPECT_EQ(wrong_pin.error().rfind("キー照合に失敗しました (キーをタッチしてください): ", 0), 0u);
}

TEST_F(KeyAnchor, AKeyThatDemandsAPinChangeIsNotSentThePin) {
  auto key = plug_selected("fido2-pin");
  {
    auto bridge = hid::open_fido_bridge(key->path());
    ASSERT_TRUE(bridge) << bridge.error();
    ASSERT_EQ(fido_dev_force_pin_change(bridge->get(), kPin.c_str()), FIDO_OK);
  }
  // Setting the flag used the PIN and so left clientPIN messages in the log; the zero counts below
  // hold only from here on.
  key->clear_command_log();
  auto result = run(kind::IdentifyKey{{Bytes{1, 2, 3}}, " " + kPin});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().rfind("FORCE_PIN_CHANGE: ", 0), 0u) << result.error();
  EXPECT_EQ(key->count_commands(kClientPin), 0u);
  EXPECT_EQ(key->count_commands(kGetAssertion), 0u);
}

TEST_F(KeyAnchor, AU2fAnchorIsRegisteredThenIdentifiedWithAndWithoutATouch) {
  for (const char* profile : {"u2f", "fido2"}) {
    auto key = plug_selected(profile);
    auto registered = run(kind::RegisterKeyAnchorU2f{{}});
    ASSERT_TRUE(registered) << profile << ": " << registered.error();
    const Bytes handle = bytes_of(*registered);
    // Flipping every bit of the first byte (0x12 becomes 0xED) gives a handle of the same length
    // that is sure to differ from the real one.
    Bytes foreign = handle;
    foreign[0] ^= 0xFF;

    auto identified = run(kind::IdentifyKeyU2f{{foreign, handle}});
    ASSERT_TRUE(identified) << identified.error();
    EXPECT_EQ(bytes_of(*identified), handle) << profile;

    // The silent probe answers without any touch: the person never touches the key.
    key->set_user(virtual_key::UserScript::never());
    // Drops the registration and the touch identification from the log, so the zero counts of P1
    // 0x03 (authenticate with a touch) and of register cover only the calls below.
    key->clear_command_log();
    auto silent = run(kind::IdentifyKeyU2fSilent{{foreign, handle}});
    ASSERT_TRUE(silent) << silent.error();
    EXPECT_EQ(bytes_of(*silent), handle);
    EXPECT_EQ(u2f_count(*key, kU2fAuthenticate, 0x03), 0u);
    auto none = run(kind::IdentifyKeyU2fSilent{{foreign}});
    ASSERT_TRUE(none) << none.error();
    EXPECT_TRUE(none->is_null());
    // An empty list is a null answer here, whereas IdentifyKey reports it as an error.
    EXPECT_TRUE(run(kind::IdentifyKeyU2f{{}})->is_null());

    auto again = run(kind::RegisterKeyAnchorU2f{{foreign, handle}});
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "ALREADY_REGISTERED: このセキュリティキーは既にキー管理に登録されています。");
    EXPECT_EQ(u2f_count(*key, kU2fRegister), 0u);
    bus_->unplug(key);
  }
}

TEST_F(KeyAnchor, AFirstRecognisedHandleRefusedByTheTouchCheckAnswersNull) {
  auto key = plug_selected("u2f");
  auto first = run(kind::RegisterKeyAnchorU2f{{}});
  // Nothing is excluded, so the same key registers again and yields a second handle of its own.
  auto second = run(kind::RegisterKeyAnchorU2f{{}});
  ASSERT_TRUE(first && second);
  // The first handle uses up both queued replies, in this order. The second handle is genuine and
  // would be recognised, so null shows that the search ends at the first recognised handle.
  key->reply_next_apdu(kU2fAuthenticate, Bytes{0x90, 0x00});  // the check-only probe: recognised
  key->reply_next_apdu(kU2fAuthenticate, Bytes{0x6A, 0x80});  // then the touch check refuses it
  auto result = run(kind::IdentifyKeyU2f{{bytes_of(*first), bytes_of(*second)}});
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(result->is_null());
}

TEST_F(KeyAnchor, U2fKindsRefuseKeysWithoutCtaphidMsgBeforeAnyApdu) {
  auto profile = virtual_key::profile_by_name("fido2");
  ASSERT_TRUE(profile);
  // This CTAPHID capability bit is a negative one: set, it says that CTAPHID_MSG is not
  // implemented. The OR keeps the other bits, so 0x05 would become 0x0D.
  profile->ctaphid_capabilities |= 0x08;
  auto key = plug(*profile);
  fido::SELECTED_DEVICE.set(key->path());
  // The identify requests carry one handle each, because an empty list can answer null instead of
  // an error.
  const std::vector<ServiceRequest> requests = {kind::RegisterKeyAnchorU2f{{}}, kind::IdentifyKeyU2f{{Bytes{1}}},
                                                kind::IdentifyKeyU2fSilent{{Bytes{1}}}};
  for (const auto& request : requests) {
    auto result = run(request);
    ASSERT_FALSE(result) << operation_name(request);
    EXPECT_EQ(result.error(), "このキーは U2F (CTAPHID_MSG) に対応していません。");
  }
  EXPECT_EQ(u2f_count(*key, kU2fRegister) + u2f_count(*key, kU2fAuthenticate), 0u);
}

}  // namespace
}  // namespace qxv_fido_core
