// authenticatorBioEnrollment (0x09, and 0x40 as the preview command): sensor information, enrolment with
// scripted sample statuses, cancel, enumerate, friendly names, removal.
#include <algorithm>
#include <chrono>

#include "virtual_key/commands.h"
#include "virtual_key/management_auth.h"

namespace virtual_key {
namespace {

// Values of map key 2 in the request. The range check in handle_bio_enrollment relies on
// kEnrollBegin and kRemoveEnrollment being the lowest and highest of the commands that need
// authorisation.
enum SubCommand {
  kEnrollBegin = 1,
  kEnrollCaptureNextSample = 2,
  kCancelCurrentEnrollment = 3,
  kEnumerateEnrollments = 4,
  kSetFriendlyName = 5,
  kRemoveEnrollment = 6,
  kGetFingerprintSensorInfo = 7,
};

constexpr std::uint8_t kInvalidSubcommand = 0x3E;
constexpr int kFingerprintModality = 1;
constexpr int kTouchSensor = 1;

// Sub-parameter 3 is a timeout in milliseconds. If it is absent, not an integer, zero or negative,
// the profile's own timeout applies.
std::chrono::milliseconds capture_timeout(const Profile& p, const Cbor* sub_params) {
  const Cbor* t = sub_params != nullptr ? sub_params->find(3) : nullptr;
  if (t != nullptr && t->is_int() && t->as_int() > 0) return std::chrono::milliseconds(t->as_int());
  return p.user_presence_timeout;
}

// One touch of the sensor: its sample status, and the enrolment's progress.
CtapReply capture(CommandContext& ctx, const Cbor* sub_params, bool first) {
  // An enrolment must be in progress on entry: the first caller has just created it and the second
  // has checked for it.
  KeyState& s = ctx.state();
  UserOutcome outcome = ctx.wait_for_user(capture_timeout(ctx.profile(), sub_params));
  // Without a touch the enrolment stays open with its count unchanged, so a later capture can
  // carry on.
  if (outcome != UserOutcome::Touched) return CtapReply::error(status_of(outcome));
  const std::uint8_t sample = ctx.next_bio_sample();
  // Only status 0 counts as a good sample; others are reported without progress. With three
  // samples needed, the statuses 0, 1, 0, 0 leave 2, 2, 1 and 0 remaining.
  if (sample == 0) --s.enrollment->remaining;
  Cbor reply = Cbor::map({{5, sample}, {6, s.enrollment->remaining}});
  if (first) reply.set(4, s.enrollment->template_id);
  // The last good sample turns the enrolment into a stored template without a name. This comes
  // after the reply is filled, because the reply reads the enrolment that is reset here.
  if (s.enrollment->remaining <= 0) {
    s.templates.push_back({s.enrollment->template_id, ""});
    s.enrollment.reset();
  }
  return CtapReply::ok(std::move(reply));
}

// Gives null for a missing id, an id that isn't a byte string, or no match. The pointer refers
// into s.templates and holds only until that vector changes.
BioTemplate* find_template(KeyState& s, const Cbor* sub_params) {
  const Cbor* id = sub_params != nullptr ? sub_params->find(1) : nullptr;
  if (id == nullptr || !id->is_bytes()) return nullptr;
  auto it = std::find_if(s.templates.begin(), s.templates.end(),
                         [&](const BioTemplate& t) { return t.id == id->as_bytes(); });
  return it == s.templates.end() ? nullptr : &*it;
}

// Draws two random bytes until they match no stored template. The limit of five templates leaves
// nearly all 65536 values free, so repeats are rare.
Bytes new_template_id(const KeyState& s) {
  while (true) {
    Bytes id = random_bytes(2);
    if (std::none_of(s.templates.begin(), s.templates.end(), [&](const BioTemplate& t) { return t.id == id; }))
      return id;
  }
}

}  // namespace

CtapReply handle_bio_enrollment(CommandContext& ctx, const Cbor& params) {
  KeyState& s = ctx.state();
  const Profile& p = ctx.profile();
  // Answered before the modality and subcommand are required, since this request carries neither.
  // A value of false falls through to the normal checks.
  if (const Cbor* get_modality = params.find(6); get_modality != nullptr && get_modality->is_bool() &&
                                                 get_modality->as_bool())
    return CtapReply::ok(Cbor::map({{1, kFingerprintModality}}));
  const Cbor* modality = params.find(1);
  const Cbor* sub = params.find(2);
  if (sub == nullptr || !sub->is_int() || modality == nullptr) return CtapReply::error(kCtapMissingParameter);
  if (!modality->is_int() || modality->as_int() != kFingerprintModality) return CtapReply::error(kCtapInvalidParameter);
  const auto subcommand = sub->as_int();
  const Cbor* sub_params = params.find(3);

  // Sensor information and cancel are handled ahead of the authorisation check, so they work
  // without a token.
  if (subcommand == kGetFingerprintSensorInfo) {
    Cbor info = Cbor::map({{2, kTouchSensor}, {3, p.samples_per_enrollment}});
    if (p.max_template_name_length > 0) info.set(8, p.max_template_name_length);
    return CtapReply::ok(std::move(info));
  }
  if (subcommand == kCancelCurrentEnrollment) {
    s.enrollment.reset();
    return CtapReply::ok();
  }
  // Cancel and sensor information have already returned, so what remains must lie between 1 and 6.
  // Unknown numbers are refused before any authorisation is looked at.
  if (subcommand < kEnrollBegin || subcommand > kRemoveEnrollment) return CtapReply::error(kInvalidSubcommand);

  // The bytes that the authorisation parameter covers: modality, subcommand, then the encoded
  // sub-parameters if present. Enumerating without sub-parameters gives 01 04. The encoding has to
  // reproduce what the platform signed, or the check fails.
  Bytes message{static_cast<std::uint8_t>(kFingerprintModality), static_cast<std::uint8_t>(subcommand)};
  if (sub_params != nullptr) {
    Bytes encoded = sub_params->encode();
    message.insert(message.end(), encoded.begin(), encoded.end());
  }
  if (auto status = check_management_auth(ctx, params.find(4), params.find(5), message, kPermBioEnrollment);
      status != kCtapOk)
    return CtapReply::error(status);

  switch (subcommand) {
    case kEnrollBegin:
      if (s.templates.size() >= 5) return CtapReply::error(kCtapKeyStoreFull);
      // Replaces any unfinished enrolment. The first touch is part of this command, and its reply
      // is the one that carries the new template id.
      s.enrollment = Enrollment{new_template_id(s), p.samples_per_enrollment};
      return capture(ctx, sub_params, true);
    case kEnrollCaptureNextSample: {
      const Cbor* id = sub_params != nullptr ? sub_params->find(1) : nullptr;
      if (id == nullptr) return CtapReply::error(kCtapMissingParameter);
      // After the last sample or a cancel there is no enrolment, so a further capture ends here as
      // well.
      if (!s.enrollment || !id->is_bytes() || id->as_bytes() != s.enrollment->template_id)
        return CtapReply::error(kCtapInvalidParameter);
      return capture(ctx, sub_params, false);
    }
    case kEnumerateEnrollments: {
      // Having no templates is reported as an error, not as an empty list.
      if (s.templates.empty()) return CtapReply::error(kCtapInvalidOption);
      std::vector<Cbor> infos;
      for (const auto& t : s.templates) {
        Cbor info = Cbor::map({{1, t.id}});
        if (!t.name.empty()) info.set(2, t.name);
        infos.push_back(std::move(info));
      }
      return CtapReply::ok(Cbor::map({{7, Cbor::array(std::move(infos))}}));
    }
    case kSetFriendlyName: {
      const Cbor* name = sub_params != nullptr ? sub_params->find(2) : nullptr;
      // A name was found only if sub_params is non-null, so the last condition can dereference it.
      if (name == nullptr || !name->is_text() || sub_params->find(1) == nullptr)
        return CtapReply::error(kCtapMissingParameter);
      BioTemplate* t = find_template(s, sub_params);
      if (t == nullptr) return CtapReply::error(kCtapInvalidOption);
      // A maximum of 0 means no limit here, and the sensor information then leaves key 8 out.
      if (p.max_template_name_length > 0 && name->as_text().size() > static_cast<std::size_t>(p.max_template_name_length))
        return CtapReply::error(kCtapInvalidLength);
      t->name = name->as_text();
      return CtapReply::ok();
    }
    case kRemoveEnrollment: {
      if (sub_params == nullptr || sub_params->find(1) == nullptr) return CtapReply::error(kCtapMissingParameter);
      BioTemplate* t = find_template(s, sub_params);
      if (t == nullptr) return CtapReply::error(kCtapInvalidOption);
      // Copied because erase_if shifts elements while it compares, which would change the id
      // behind t partway through.
      const Bytes id = t->id;
      std::erase_if(s.templates, [&](const BioTemplate& x) { return x.id == id; });
      return CtapReply::ok();
    }
    default: return CtapReply::error(kInvalidSubcommand);
  }
}

}  // namespace virtual_key
