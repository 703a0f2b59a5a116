// Anchor lists longer than a key takes in one request: how they are cut, and the silent probe that
// identification and registration fall back to, against the virtual authenticator.
#include <fido.h>
#include <gtest/gtest.h>

#include "operations/anchor_probe.h"
#include "qxv_fido_core/service.h"
#include "virtual_bus_fixture.h"

namespace qxv_fido_core {
namespace {

using corvyn::Json;

const EventSink kSink{nullptr, noop_event_sink};
const std::string kPin = virtual_key::kVirtualKeyPin;
constexpr std::uint8_t kMakeCredential = 0x01;
constexpr std::uint8_t kGetAssertion = 0x02;

// Each id is one byte value repeated, 0xA0 for the first and 0xA1 for the next, so the ids of a
// list differ from each other and stand for credentials the key does not hold.
std::vector<Bytes> foreign_ids(std::size_t count, std::size_t length = 64) {
  std::vector<Bytes> ids;
  for (std::size_t i = 0; i < count; ++i) ids.emplace_back(length, static_cast<std::uint8_t>(0xA0 + i));
  return ids;
}

std::vector<std::size_t> sizes(const fido::CredentialChunks& chunks) {
  std::vector<std::size_t> out;
  for (const auto& chunk : chunks.chunks) out.push_back(chunk.size());
  return out;
}

// Each row sets limits in the order ids per request, id length, message size. A 0 in the first two
// leaves that limit unset, and then the message size alone decides the cut, as with 13 ids
// becoming 10 and 3.
TEST(CredentialChunks, CutByCountIdLengthAndMessageSize) {
  struct Case {
    const char* name;
    fido::CredentialListLimits limits;
    std::vector<Bytes> ids;
    std::vector<std::size_t> sizes;
    bool skipped;
    bool fits;
  };
  auto mixed = foreign_ids(3);
  // One byte over the limit of 128, and placed between good ids to show that the ids after it are
  // still kept.
  mixed.insert(mixed.begin() + 1, Bytes(129, 1));
  const std::vector<Case> cases = {
      {"fits", {8, 128, 1200}, foreign_ids(8), {8}, false, true},
      {"count", {8, 128, 1200}, foreign_ids(20), {8, 8, 4}, false, false},
      {"message size", {0, 0, 1200}, foreign_ids(13), {10, 3}, false, false},
      {"no size announced", {0, 0, fido::kDefaultMaxMessageSize}, foreign_ids(9), {8, 1}, false, false},
      {"long id skipped", {8, 128, 1200}, mixed, {3}, true, false},
      {"tiny messages still carry one id each", {0, 0, 100}, foreign_ids(3), {1, 1, 1}, false, false},
      {"empty", {8, 128, 1200}, {}, {}, false, true},
  };
  for (const auto& c : cases) {
    const auto chunks = fido::chunk_credential_ids(c.ids, c.limits);
    EXPECT_EQ(sizes(chunks), c.sizes) << c.name;
    EXPECT_EQ(chunks.skipped, c.skipped) << c.name;
    // One chunk is not enough to fit: the row with the skipped id has a single chunk of 3 and
    // still does not, because an id was left out. The empty list has no chunk and does fit.
    EXPECT_EQ(chunks.fits_one_request(), c.fits) << c.name;
  }
}

class AnchorProbe : public testing::VirtualBusTest {
 protected:

  // Registers with an empty exclusion list, so nothing has to be probed first. A failure is
  // recorded but does not stop the caller, which then gets an empty id.
  Bytes make_anchor(const std::optional<std::string>& pin) {
    auto made = run(kind::RegisterKeyAnchor{{}, pin, false, !pin});
    EXPECT_TRUE(made) << made.error();
    return made ? made->get<Bytes>() : Bytes{};
  }

  // The getAssertion requests that reached the key: user presence asked for, and the number of ids.
  struct Assertion {
    bool up;
    std::size_t ids;
    bool pin_auth;
  };
  // Covers what the key logged since the last clear, so tests clear the log after making their
  // anchor. Refused requests are listed as well.
  static std::vector<Assertion> assertions(const virtual_key::VirtualKey& key) {
    std::vector<Assertion> out;
    for (const auto& c : key.command_log()) {
      if (c.transport != 0x10 || c.command != kGetAssertion) continue;
      const auto* options = c.params.find(5);
      const auto* up = options ? options->find("up") : nullptr;
      const auto* allow = c.params.find(3);
      // A missing "up" option counts as true, which is its default in CTAP2; a silent probe has to
      // send it as false.
      out.push_back({up == nullptr || up->as_bool(), allow ? allow->items().size() : 0, c.params.find(6) != nullptr});
    }
    return out;
  }
};

TEST_F(AnchorProbe, TheVirtualKeyRefusesMoreIdsThanItAnnounces) {
  auto key = plug_selected("fido2");
  key->set_user(virtual_key::UserScript::touch_now());
  const Bytes anchor = make_anchor(std::nullopt);
  auto ids = foreign_ids(8);
  // Replaces the last foreign id instead of adding one, which keeps the list at exactly the eight
  // ids the key takes.
  ids.back() = anchor;
  // Eight ids are one request; nine would be refused whole (0x15), so they are probed.
  auto eight = run(kind::IdentifyKey{ids, std::nullopt});
  ASSERT_TRUE(eight) << eight.error();
  EXPECT_EQ(eight->get<Bytes>(), anchor);
  EXPECT_EQ(assertions(*key).size(), 1u);

  key->clear_command_log();
  // The same status makes a probe split its chunk, but this list fits one request, so there is no
  // probe and the refusal reaches the caller.
  key->fail_next(kGetAssertion, 0x15);
  auto refused = run(kind::IdentifyKey{ids, std::nullopt});
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("0x15"), std::string::npos) << refused.error();
}

TEST_F(AnchorProbe, IdentificationAmongTwentyProbesSilentlyThenAsksForOneTouch) {
  auto key = plug_selected("fido2");
  const Bytes anchor = make_anchor(std::nullopt);
  auto ids = foreign_ids(19);
  // Being last puts the anchor in the third chunk, so all of 8, 8 and 4 have to be probed before
  // it is found.
  ids.push_back(anchor);
  key->clear_command_log();
  auto identified = run(kind::IdentifyKey{ids, std::nullopt});
  ASSERT_TRUE(identified) << identified.error();
  EXPECT_EQ(identified->get<Bytes>(), anchor);
  const auto sent = assertions(*key);
  // Three silent probes and one request with touch, which names only the id that was found.
  ASSERT_EQ(sent.size(), 4u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_FALSE(sent[i].up) << i;
  EXPECT_EQ(sent[0].ids, 8u);
  EXPECT_EQ(sent[2].ids, 4u);
  EXPECT_TRUE(sent[3].up);
  EXPECT_EQ(sent[3].ids, 1u);

  // Held by none: the probes answer, no touch is asked for, and the failure is the single request's.
  key->clear_command_log();
  // With a user who never touches, an answer can only come from requests that need no touch.
  key->set_user(virtual_key::UserScript::never());
  auto none = run(kind::IdentifyKey{foreign_ids(20), std::nullopt});
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().starts_with("キー照合に失敗しました (キーをタッチしてください): ")) << none.error();
  // Just the probes for 8, 8 and 4 ids; no fourth request follows when none of them finds a
  // credential.
  EXPECT_EQ(assertions(*key).size(), 3u);
}

TEST_F(AnchorProbe, AChunkRefusedAsTooLongIsHalved) {
  auto key = plug_selected("fido2");
  const Bytes anchor = make_anchor(std::nullopt);
  auto ids = foreign_ids(19);
  // Index 6 lies in the first chunk of eight. Once that is halved into 0 to 3 and 4 to 7, the
  // anchor is in the second half, so both halves get sent.
  ids.insert(ids.begin() + 6, anchor);
  for (std::uint8_t status : {std::uint8_t{0x39}, std::uint8_t{0x15}}) {
    key->clear_command_log();
    // Only the next getAssertion fails, so the halves are answered normally. The other 12 ids are
    // never sent, because the anchor is found before their turn.
    key->fail_next(kGetAssertion, status);
    auto identified = run(kind::IdentifyKey{ids, std::nullopt});
    ASSERT_TRUE(identified) << identified.error();
    EXPECT_EQ(identified->get<Bytes>(), anchor);
    const auto sent = assertions(*key);
    // 8 refused, then 4 (not held), then 4 holding the anchor, then the touched request.
    ASSERT_EQ(sent.size(), 4u) << int(status);
    EXPECT_EQ(sent[1].ids, 4u);
    EXPECT_EQ(sent[2].ids, 4u);
    EXPECT_TRUE(sent[3].up);
  }
  // Any other refusal ends the request with the text the single request would give.
  key->fail_next(kGetAssertion, 0x2A);
  auto failed = run(kind::IdentifyKey{ids, std::nullopt});
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("キー照合に失敗しました (キーをタッチしてください): ")) << failed.error();
}

TEST_F(AnchorProbe, RegistrationProbesTheExclusionListAndMakesTheAnchorWithoutIt) {
  auto key = plug_selected("fido2-pin");
  const Bytes anchor = make_anchor(kPin);
  auto ids = foreign_ids(19);
  // Index 12 falls in the second chunk, ids 8 to 15, so the first probe finds nothing and the
  // search has to go on.
  ids.insert(ids.begin() + 12, anchor);
  // Held: already registered, and no touch was needed to find out.
  key->clear_command_log();
  key->set_user(virtual_key::UserScript::never());
  auto again = run(kind::RegisterKeyAnchor{ids, kPin, false, false});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "ALREADY_REGISTERED: このセキュリティキーは既にキー管理に登録されています。");
  // The probe alone settles it: the key is never asked to make a credential.
  EXPECT_EQ(key->count_commands(kMakeCredential), 0u);
  for (const auto& sent : assertions(*key)) {
    EXPECT_FALSE(sent.up);
    EXPECT_FALSE(sent.pin_auth);  // the PIN is not spent on a probe
  }

  // Not held: a new anchor, made without the list.
  key->clear_command_log();
  key->set_user(virtual_key::UserScript::touch_now());
  auto fresh = run(kind::RegisterKeyAnchor{foreign_ids(20), kPin, false, false});
  ASSERT_TRUE(fresh) << fresh.error();
  ASSERT_EQ(key->count_commands(kMakeCredential), 1u);
  for (const auto& c : key->command_log()) {
    if (c.transport == 0x10 && c.command == kMakeCredential) {
      // Parameter 5 of makeCredential is the exclusion list. It has to be absent here, since 20
      // ids would be more than the key accepts in one request.
      EXPECT_EQ(c.params.find(5), nullptr);
    }
  }
  // A list that fits is still sent with the anchor request, as before.
  key->clear_command_log();
  // A single id fits, so the key itself checks the list while making the credential and no
  // getAssertion is sent. The caller gets the same text as after a probe.
  auto excluded = run(kind::RegisterKeyAnchor{{anchor}, kPin, false, false});
  EXPECT_EQ(excluded.error(), "ALREADY_REGISTERED: このセキュリティキーは既にキー管理に登録されています。");
  EXPECT_TRUE(assertions(*key).empty());
}

TEST_F(AnchorProbe, AKeyThatAlwaysWantsVerificationIsProbedWithThePinOrNotAtAll) {
  auto key = plug_selected("fido2-pin");
  ASSERT_TRUE(run(kind::ToggleAlwaysUv{kPin}));
  // The request toggles the setting, so the result is checked before the test relies on it.
  ASSERT_TRUE(key->always_uv());
  const Bytes anchor = make_anchor(kPin);
  auto ids = foreign_ids(19);
  ids.push_back(anchor);

  key->clear_command_log();
  auto without_pin = run(kind::IdentifyKey{ids, std::nullopt});
  EXPECT_EQ(without_pin.error(), "PIN_REQUIRED: キーの照合にはPINの入力が必要です。");
  // The missing PIN is noticed before any getAssertion goes out, so not even a silent probe
  // reaches the key.
  EXPECT_TRUE(assertions(*key).empty());
  auto register_without_pin = run(kind::RegisterKeyAnchor{ids, std::nullopt, true, false});
  EXPECT_EQ(register_without_pin.error(), "PIN_REQUIRED: このセキュリティキーの登録にはPINの入力が必要です。");

  auto with_pin = run(kind::IdentifyKey{ids, kPin});
  ASSERT_TRUE(with_pin) << with_pin.error();
  EXPECT_EQ(with_pin->get<Bytes>(), anchor);
  const auto sent = assertions(*key);
  // The log was last cleared before the two calls without a PIN, so a total of four also shows
  // that the refused registration sent no getAssertion.
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_FALSE(sent[0].up);
  // Here even a silent probe carries the PIN proof, unlike in the registration test above, where
  // the key does not insist on verification.
  EXPECT_TRUE(sent[0].pin_auth);
}

}  // namespace
}  // namespace qxv_fido_core
