/*
 * Checks the selected key and grades the findings as a list of report items. perform_health_check
 * collects the findings in a fixed order: key information, ledger match, passkey counts,
 * fingerprints, a live registration and sign-in, and last the PIN counter. health_items then turns
 * them into items without touching the key. A PIN error in a PIN step ends the whole check,
 * because going on with the same PIN could use up more retries; other read failures become items.
 * Steps that need the key open it for themselves, so no handle is held between them.
 */
#include "operations/health_check.h"

#include <fido.h>

#include <algorithm>
#include <memory>

#include "transport/assertion.h"
#include "corvyn/date_time.h"
#include "corvyn/hex.h"
#include "corvyn/trim.h"
#include "corvyn/utf8.h"
#include "corvyn/uuid.h"
#include "device/events.h"
#include "model/authenticator_data.h"
#include "model/ctap_status.h"
#include "model/library_error.h"
#include "model/public_key.h"
#include "model/signature_verifier.h"
#include "operations/anchor_probe.h"
#include "operations/device_info.h"
#include "operations/fingerprints.h"
#include "operations/make_credential.h"
#include "operations/passkeys.h"
#include "qxv_fido_core/anchor.h"
#include "transport/fido_key.h"

namespace qxv_fido_core::fido {
namespace {

constexpr std::string_view kU2fUnsupportedText = "U2F_UNSUPPORTED: U2F 専用キーでは健康診断を利用できません。";
constexpr std::string_view kPinRequiredText = "PIN_REQUIRED: 健康診断の実行には PIN の入力が必要です。";
// The recommended length counts characters, not bytes. The two low marks below are inclusive: 3
// retries or 3 free slots give a warning, 4 do not.
constexpr std::uint32_t kRecommendedPinLength = 6;
constexpr std::int32_t kLowRetries = 3;
constexpr std::uint32_t kLowSlots = 3;

// A case-sensitive substring search, so "0x2f" does not match "0x2F".
bool contains_any(std::string_view text, std::initializer_list<std::string_view> needles) {
  return std::any_of(needles.begin(), needles.end(), [&](std::string_view n) { return text.find(n) != std::string_view::npos; });
}

// Looks for both the hex code and the status name, since the text can come from status_error_text
// or from library_error_text.
bool is_touch_timeout(std::string_view text) {
  return contains_any(text, {"0x2F", "0x3A", "USER_ACTION_TIMEOUT", "ACTION_TIMEOUT"});
}

// What value and limit hold depends on the code: pinLengthShort carries the actual and the
// recommended length, while passkeyLow carries the used and the free slots.
HealthCheckItemDto item(std::string id, HealthLevel level, std::string code, std::optional<std::uint32_t> value = {},
                        std::optional<std::uint32_t> limit = {}) {
  auto made = make_health_item(std::move(id), level, std::move(code));
  made.value = value;
  made.limit = limit;
  return made;
}

// The ledger entry the key holds an anchor of, asked without a touch; none on any failure.
const HealthLedgerEntry* identify_silently(const std::vector<const HealthLedgerEntry*>& candidates) {
  std::vector<Bytes> ids;
  for (const auto* entry : candidates) {
    // An entry whose id is not valid hex is left out, so positions in ids need not match positions
    // in candidates.
    if (auto id = corvyn::hex_decode(entry->credential_id)) ids.push_back(std::move(id).value());
  }
  if (ids.empty()) return nullptr;
  auto key = open_fido_device(hid::call_budget(hid::kFidoExchangesTimeoutMs));
  if (!key) return nullptr;
  auto held = probe_anchor_credentials(*key, ids, std::nullopt, std::string(), [](int) { return std::string(); });
  // A failed probe and a probe that found nothing end alike; the caller then falls back to
  // comparing models.
  if (!held || !*held) return nullptr;
  const std::string held_hex = corvyn::hex_encode(**held);
  // The entry is found again by its id text, because ids may be shorter than candidates. Case is
  // ignored since the ledger may hold either form of hex.
  for (const auto* entry : candidates) {
    if (corvyn::hex_equals_ignoring_case(entry->credential_id, held_hex)) return entry;
  }
  return nullptr;
}

// Tries the strongest evidence first: the record id handed in, then a credential the key itself
// holds, and last a count of entries of the same model. The result points into entries, so that
// vector must outlive it.
LedgerMatch match_ledger(const std::vector<HealthLedgerEntry>& entries,
                         const std::optional<std::string>& registered_record_id, const std::string& key_aaguid) {
  LedgerMatch match;
  if (entries.empty()) return match;
  // An id that matches no entry is not an error; the search goes on with the key itself.
  if (registered_record_id) {
    for (const auto& entry : entries) {
      if (entry.id == *registered_record_id) return {LedgerMatch::Kind::Registered, &entry, 0};
    }
  }
  std::vector<const HealthLedgerEntry*> candidates;
  // U2F entries are left out, as the check has already ended for a key described as U2F. A ledger
  // holding nothing else therefore gives NotRegistered, not Empty.
  for (const auto& entry : entries) {
    if (entry.protocol != "u2f") candidates.push_back(&entry);
  }
  match.kind = LedgerMatch::Kind::NotRegistered;
  if (candidates.empty()) return match;
  if (const auto* found = identify_silently(candidates)) return {LedgerMatch::Kind::Registered, found, 0};

  const auto aaguid = normalize_aaguid(key_aaguid);
  // Without this stop, entries whose own AAGUID does not normalise could compare equal to the
  // key's missing one.
  if (!aaguid) return match;
  const auto same = std::count_if(candidates.begin(), candidates.end(),
                                  [&](const HealthLedgerEntry* e) { return normalize_aaguid(e->aaguid) == aaguid; });
  // A shared AAGUID shows the model, not the individual key, so no entry is named. With three
  // candidates of which two share it, the count is 2.
  if (same > 0) return {LedgerMatch::Kind::SameModel, nullptr, static_cast<std::uint32_t>(same)};
  return match;
}

// The failure of a step in words: a CTAP status as its status text.
std::string failure_text(const CtapFailure& failure) {
  return failure.status ? status_error_text(*failure.status) : failure.text;
}

// Registration, then a touched sign-in with the new credential whose signature is checked. Fatal failures
// (the PIN) end the whole check: they are the error of the result.
corvyn::Result<LiveOutcome> live_test(bool use_pin, const std::string& pin, const EventSink& sink) {
  // Three UUIDs make 48 bytes: the first 32 become the challenge and the last 16 the user id.
  auto registration_random = corvyn::new_uuid_bytes(3);
  if (!registration_random) return corvyn::make_error(registration_random.error());
  MakeCredentialParams params;
  // The test also runs without a PIN, for a key that has none or must change it first.
  params.uv_mode = use_pin ? UvMode::Pin : UvMode::None;
  if (use_pin) params.pin = pin;
  params.rp_id = std::string(HEALTH_RP_ID);
  params.rp_name = std::string(HEALTH_RP_NAME);
  params.challenge.assign(registration_random->begin(), registration_random->begin() + 32);
  params.user_id.assign(registration_random->begin() + 32, registration_random->end());
  params.user_name = std::string(kHealthUserName);
  params.user_display_name = std::string(kHealthUserDisplayName);

  emit_health_check_progress(sink, "waitingForRegisterTouch");
  auto made = make_credential_raw(params);
  if (!made) {
    const std::string text = failure_text(made.failure());
    // The order matters: a PIN error has to end the check before the text is sorted into the
    // milder outcomes. A missing PIN becomes livePinRequired, which is later graded as skipped,
    // not as a fault of the key.
    if (is_fatal_health_error(text)) return corvyn::make_error(text);
    if (contains_any(text, {"0x36", "PIN_REQUIRED", "PUAT_REQUIRED"})) return LiveOutcome{"livePinRequired", {}};
    if (is_touch_timeout(text)) return LiveOutcome{"liveTouchTimeout", {}};
    return LiveOutcome{"liveRegistrationFailed", text};
  }

  // The sign-in gets a challenge of its own, two UUIDs or 32 bytes, so its signature cannot stem
  // from the registration.
  auto challenge = corvyn::new_uuid_bytes(2);
  if (!challenge) return corvyn::make_error(challenge.error());
  FidoAssert assertion;
  int r = FIDO_OK;
  {
    auto key = open_fido_device();  // released, with HID_LOCK, before the answer is checked
    if (!key) return corvyn::make_error(key.error());
    emit_health_check_progress(sink, "waitingForAuthTouch");
    // Naming only the new credential ties the answer to the public key that registration returned,
    // which the signature is checked against below.
    const Bytes allowed[] = {made->credential_id};
    auto reply = get_assertion(key->device.get(), {.rp_id = HEALTH_RP_ID, .challenge = *challenge, .allow_list = allowed,
                                                   .pin = use_pin ? pin.c_str() : nullptr});
    // Result and assertion are moved out of the block because they are needed after the key is
    // closed.
    r = reply.result;
    assertion = std::move(reply.assertion);
  }
  if (r != FIDO_OK) {
    const std::string text = library_error_text(r);
    if (is_fatal_health_error(text)) return corvyn::make_error(text);
    if (is_touch_timeout(text)) return LiveOutcome{"liveTouchTimeout", {}};
    return LiveOutcome{"liveAssertionFailed", text};
  }

  emit_health_check_progress(sink, "verifying");
  // A success code alone does not prove there is an entry, and the reads below use index 0.
  if (fido_assert_count(assertion.get()) == 0) return LiveOutcome{"liveAssertionFailed", "empty assertion"};
  // libfido2 hands out authenticator data wrapped in a CBOR byte string, while the key signs the
  // bare bytes, so it must be unwrapped before the check. A null pointer becomes an empty span.
  const unsigned char* wrapped = fido_assert_authdata_ptr(assertion.get(), 0);
  auto auth_data = unwrap_wrapped_auth_data(
      std::span(wrapped, wrapped ? fido_assert_authdata_len(assertion.get(), 0) : 0));
  if (!auth_data) return LiveOutcome{"liveAssertionFailed", auth_data.error()};
  auto parsed = parse_authenticator_data(*auth_data);
  if (!parsed) return LiveOutcome{"liveAssertionFailed", parsed.error()};
  auto credential_key = read_cose_public_key(made->public_key_cose);
  const unsigned char* sig = fido_assert_sig_ptr(assertion.get(), 0);
  const Bytes signature = sig ? Bytes(sig, sig + fido_assert_sig_len(assertion.get(), 0)) : Bytes{};
  // The signed message is the authenticator data followed by the SHA-256 of the challenge.
  // verified has three states, and both false and nullopt fail the comparison with true.
  const auto verified = credential_key ? verify_signature(credential_key->alg, credential_key->raw,
                                                          append_sha256(*auth_data, *challenge), signature)
                                       : std::nullopt;
  // A key type that cannot be checked counts as a failed check.
  if (verified != true) return LiveOutcome{"liveSignatureInvalid", {}};
  // Tested after the signature, since the flag proves a touch only once the data holding it is
  // known to be signed by the key.
  if (!parsed->has(kFlagUserPresent)) return LiveOutcome{"livePresenceMissing", {}};
  return LiveOutcome{"liveOk", {}};
}

}  // namespace

// The touch steps are announced before the call that waits for the touch, so that the user can be
// prompted in time.
void emit_health_check_progress(const EventSink& sink, std::string_view step) {
  device::emit_event(sink, "health-check-progress", corvyn::Json{{"step", std::string(step)}});
}

// Also applied to the texts of the passkey and fingerprint reads, so those must quote the status
// or its name for a PIN error to end the check.
bool is_fatal_health_error(std::string_view text) {
  return contains_any(text, {"0x31", "0x32", "0x34", "PIN_INVALID", "PIN_BLOCKED", "PIN_AUTH_BLOCKED"});
}

// Works on code points, so a character of several bytes counts once. The first matching weakness
// wins: "1111" is Repeated although it also repeats in pairs.
PinQuality pin_quality(std::u32string_view pin) {
  const std::size_t n = pin.size();
  if (n <= 1) return PinQuality::Ok;
  if (std::all_of(pin.begin(), pin.end(), [&](char32_t c) { return c == pin[0]; })) return PinQuality::Repeated;
  // Two different characters are accepted here; "12" never reaches the sequence or pattern tests.
  if (n == 2) return PinQuality::Ok;
  const bool digits = std::all_of(pin.begin(), pin.end(), [](char32_t c) { return c >= U'0' && c <= U'9'; });
  if (digits) {
    bool rising = true, falling = true;
    // Each step must be exactly one: "1234" rises and "4321" falls, while "1245" does neither.
    // There is no wrap-around, so "8901" is not a sequence.
    for (std::size_t i = 1; i < n; ++i) {
      rising = rising && pin[i] == pin[i - 1] + 1;
      falling = falling && pin[i] + 1 == pin[i - 1];
    }
    if (rising || falling) return PinQuality::Sequential;
  }
  // Compares each character with its place in the first unit: for "123123" and unit 3, index 4 is
  // checked against index 1.
  const auto repeats = [&](std::size_t unit) {
    for (std::size_t i = unit; i < n; ++i) {
      if (pin[i] != pin[i % unit]) return false;
    }
    return true;
  };
  // Only whole repetitions count: "1212" matches, "12121" does not because its length is odd.
  if (n % 2 == 0 && repeats(2)) return PinQuality::Pattern;
  // The lower bound of 6 matters: a three-character PIN would leave repeats(3) nothing to compare
  // and so would always match.
  if (n >= 6 && n % 3 == 0 && repeats(3)) return PinQuality::Pattern;
  return PinQuality::Ok;
}

HealthCheckItemDto make_health_item(std::string id, HealthLevel level, std::string code) {
  HealthCheckItemDto made;
  made.id = std::move(id);
  made.level = level;
  made.code = std::move(code);
  return made;
}

// Recommend and Skipped items do not affect the result, so a list of Ok, Skipped and Recommend is
// still Ok. The comparison relies on the enum ordering Ok below Warn below Action; an empty list
// gives Ok.
HealthLevel overall_health_level(const std::vector<HealthCheckItemDto>& items) {
  HealthLevel overall = HealthLevel::Ok;
  for (const auto& i : items) {
    const bool counts = i.level == HealthLevel::Ok || i.level == HealthLevel::Warn || i.level == HealthLevel::Action;
    if (counts && i.level > overall) overall = i.level;
  }
  return overall;
}

// Items come in a fixed order, and those that do not apply are left out: PIN length and quality
// without a PIN, fingerprints without a sensor, passkey slots without credential management.
std::vector<HealthCheckItemDto> health_items(const HealthFindings& f) {
  std::vector<HealthCheckItemDto> items;
  const DeviceInfoDto& info = f.info;
  const bool force_change = info.force_pin_change.value_or(false);
  // A negative count is raised to 0 and so reads as blocked; the casts to unsigned below depend on
  // this.
  const std::optional<std::int32_t> retries =
      f.pin_retries ? std::optional<std::int32_t>(std::max(*f.pin_retries, 0)) : std::nullopt;

  // The first match decides, so a key with 2 retries left and a forced change reports
  // pinRetriesLow with value 2. An unknown counter is not equal to 0 and passes on to the later
  // branches.
  if (!info.has_pin) items.push_back(item("pin", HealthLevel::Action, "pinNotSet"));
  else if (retries == 0) items.push_back(item("pin", HealthLevel::Action, "pinBlocked"));
  else if (retries && *retries <= kLowRetries) {
    items.push_back(item("pin", HealthLevel::Warn, "pinRetriesLow", static_cast<std::uint32_t>(*retries)));
  } else if (force_change) items.push_back(item("pin", HealthLevel::Warn, "pinForceChange"));
  else if (retries) items.push_back(item("pin", HealthLevel::Ok, "pinOk", static_cast<std::uint32_t>(*retries)));
  else items.push_back(item("pin", HealthLevel::Ok, "pinOkUnknownRetries"));

  if (info.has_pin) {
    // use_pin is also false when a PIN change is forced, so both items are then skipped even if a
    // PIN was given.
    if (!f.use_pin || !f.pin_length) {
      items.push_back(item("pinLength", HealthLevel::Skipped, "skippedNoPin"));
      items.push_back(item("pinQuality", HealthLevel::Skipped, "skippedNoPin"));
    } else {
      const auto length = static_cast<std::uint32_t>(*f.pin_length);
      if (length >= kRecommendedPinLength) items.push_back(item("pinLength", HealthLevel::Ok, "pinLengthOk", length));
      else items.push_back(item("pinLength", HealthLevel::Warn, "pinLengthShort", length, kRecommendedPinLength));
      switch (f.quality) {
        case PinQuality::Repeated: items.push_back(item("pinQuality", HealthLevel::Warn, "pinWeakRepeated")); break;
        case PinQuality::Sequential: items.push_back(item("pinQuality", HealthLevel::Warn, "pinWeakSequential")); break;
        case PinQuality::Pattern: items.push_back(item("pinQuality", HealthLevel::Warn, "pinWeakPattern")); break;
        case PinQuality::Ok: items.push_back(item("pinQuality", HealthLevel::Ok, "pinQualityOk")); break;
      }
    }
  }

  // Left out when the minimum is unknown. A minimum of 4 is a recommendation if the key lets it be
  // raised, but Ok as minPinLengthFixed if it does not, since the user could do nothing about it.
  if (info.min_pin_length) {
    const std::uint32_t minimum = *info.min_pin_length;
    if (minimum >= kRecommendedPinLength) {
      items.push_back(item("minPinLength", HealthLevel::Ok, "minPinLengthOk", minimum, kRecommendedPinLength));
    } else if (info.supports_set_min_pin_length) {
      items.push_back(item("minPinLength", HealthLevel::Recommend, "minPinLengthShort", minimum, kRecommendedPinLength));
    } else {
      items.push_back(item("minPinLength", HealthLevel::Ok, "minPinLengthFixed", minimum, kRecommendedPinLength));
    }
  }

  if (info.supports_bio) {
    if (!info.has_pin) items.push_back(item("fingerprint", HealthLevel::Skipped, "fingerprintNeedsPin"));
    else if (!f.use_pin || !f.fingerprints) items.push_back(item("fingerprint", HealthLevel::Skipped, "skippedNoPin"));
    else if (!f.fingerprints->ok()) {
      auto failed = item("fingerprint", HealthLevel::Skipped, "readFailed");
      failed.detail = f.fingerprints->error();
      items.push_back(std::move(failed));
    } else if (f.fingerprints->value() == 0) {
      items.push_back(item("fingerprint", HealthLevel::Warn, "fingerprintNone"));
    } else if (info.uv_retries && *info.uv_retries < 1) {
      items.push_back(item("fingerprint", HealthLevel::Warn, "fingerprintLocked"));
    } else {
      items.push_back(item("fingerprint", HealthLevel::Ok, "fingerprintOk", static_cast<std::uint32_t>(f.fingerprints->value())));
    }
  }

  if (info.supports_cred_mgmt) {
    if (!info.has_pin) items.push_back(item("passkeySlots", HealthLevel::Skipped, "passkeyNeedsPin"));
    else if (!f.use_pin || !f.passkeys) items.push_back(item("passkeySlots", HealthLevel::Skipped, "skippedNoPin"));
    else if (!f.passkeys->ok()) {
      auto failed = item("passkeySlots", HealthLevel::Skipped, "readFailed");
      failed.detail = f.passkeys->error();
      items.push_back(std::move(failed));
    } else {
      // Used and free slots decide together: 0 and 0 gives passkeyEmpty, 25 and 0 is full and
      // calls for action, 22 and 3 is low, and 21 and 4 is fine.
      const auto existing = f.passkeys->value().existing_resident_credentials_count;
      const auto remaining = f.passkeys->value().max_possible_remaining_resident_credentials_count;
      if (existing == 0 && remaining == 0) items.push_back(item("passkeySlots", HealthLevel::Ok, "passkeyEmpty"));
      else if (remaining == 0) items.push_back(item("passkeySlots", HealthLevel::Action, "passkeyFull", existing));
      else if (remaining <= kLowSlots) items.push_back(item("passkeySlots", HealthLevel::Warn, "passkeyLow", existing, remaining));
      else items.push_back(item("passkeySlots", HealthLevel::Ok, "passkeyOk", existing, remaining));
    }
  }

  // Codes other than the two named here, a touch timeout among them, ask for action.
  const HealthLevel live_level = f.live.code == "liveOk"            ? HealthLevel::Ok
                                 : f.live.code == "livePinRequired" ? HealthLevel::Skipped
                                                                    : HealthLevel::Action;
  auto live = item("liveTest", live_level, f.live.code);
  live.detail = f.live.detail;
  items.push_back(std::move(live));

  // The same in each report, and as a skipped item without weight in the overall level.
  items.push_back(item("mdsStatus", HealthLevel::Skipped, "mdsNotAvailable"));

  switch (f.ledger.kind) {
    case LedgerMatch::Kind::Registered: {
      auto registered = item("ledgerStatus", HealthLevel::Ok, "ledgerRegistered");
      // entry is set whenever match_ledger answers Registered; for the other kinds it is null and
      // must not be read.
      registered.detail = f.ledger.entry->nickname;
      registered.record_id = f.ledger.entry->id;
      items.push_back(std::move(registered));
      break;
    }
    case LedgerMatch::Kind::SameModel:
      items.push_back(item("ledgerStatus", HealthLevel::Recommend, "ledgerSameModelUnverified", f.ledger.same_model_count));
      break;
    case LedgerMatch::Kind::NotRegistered:
      items.push_back(item("ledgerStatus", HealthLevel::Recommend, "ledgerNotRegistered"));
      break;
    case LedgerMatch::Kind::Empty:
      items.push_back(item("ledgerStatus", HealthLevel::Recommend, "ledgerEmpty"));
      break;
  }
  return items;
}

corvyn::Result<HealthCheckReportDto> perform_health_check(const std::vector<HealthLedgerEntry>& entries,
                                                          const std::optional<std::string>& pin,
                                                          const std::optional<std::string>& registered_record_id,
                                                          const EventSink& sink) {
  // A missing PIN becomes an empty one. The trimmed text is what gets measured and sent to the
  // key.
  const std::string trimmed_pin(pin ? corvyn::trim_white_space(*pin) : std::string_view());
  emit_health_check_progress(sink, "reading");
  auto info = get_device_info();
  if (!info) return corvyn::make_error(info.error());
  if (info->protocol == "u2f") return corvyn::make_error(std::string(kU2fUnsupportedText));
  const bool force_change = info->force_pin_change.value_or(false);
  // A key that must change its PIN is let through without one; its PIN items are then skipped.
  if (info->has_pin && !force_change && trimmed_pin.empty()) return corvyn::make_error(std::string(kPinRequiredText));

  HealthFindings findings;
  findings.info = *info;
  // On a key that must change its PIN first, a given PIN is used nowhere.
  findings.use_pin = !trimmed_pin.empty() && info->has_pin && !force_change;
  if (findings.use_pin) {
    // Length and quality are taken from the same code points, so the two items agree on what a
    // character is.
    const auto characters = corvyn::utf8_code_points(trimmed_pin);
    findings.pin_length = characters.size();
    findings.quality = pin_quality(characters);
  }
  findings.ledger = match_ledger(entries, registered_record_id, info->aaguid);

  if (info->has_pin && info->supports_cred_mgmt && findings.use_pin) {
    auto key = open_fido_device(hid::call_budget(hid::kFidoExchangesTimeoutMs));
    // A failed open is stored like a failed read, so it shows up as a readFailed item and does not
    // end the check.
    corvyn::Result<PasskeyMetadataDto> counts = key ? read_passkey_metadata(*key, trimmed_pin)
                                                    : corvyn::Result<PasskeyMetadataDto>(corvyn::make_error(key.error()));
    // Stops before the fingerprint read and the live test would send the same PIN again.
    if (!counts && is_fatal_health_error(counts.error())) return corvyn::make_error(counts.error());
    findings.passkeys = std::move(counts);
  }
  if (info->has_pin && info->supports_bio && findings.use_pin) {
    auto enrolled = enumerate_fingerprints(trimmed_pin);
    if (!enrolled && is_fatal_health_error(enrolled.error())) return corvyn::make_error(enrolled.error());
    // Only the number of fingerprints goes into the findings; ids and names are dropped.
    findings.fingerprints = enrolled ? corvyn::Result<std::size_t>(enrolled->size())
                                     : corvyn::Result<std::size_t>(corvyn::make_error(enrolled.error()));
  }

  auto live = live_test(findings.use_pin, trimmed_pin, sink);
  if (!live) return corvyn::make_error(live.error());
  findings.live = std::move(live).value();

  // Read again after the PIN steps because they change the counter: a key that began with 3
  // retries gets its full count back after a correct PIN. If this read fails, the count from the
  // start is used.
  auto retries = get_pin_retries();
  findings.pin_retries = retries && *retries ? *retries : info->pin_retries;

  HealthCheckReportDto report;
  report.items = health_items(findings);
  report.overall = overall_health_level(report.items);
  report.product_name = info->product_name;
  report.aaguid = info->aaguid;
  report.checked_at = corvyn::now_rfc3339();
  return report;
}

}  // namespace qxv_fido_core::fido
