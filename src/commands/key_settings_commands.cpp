// Key settings: PIN, passkeys, fingerprints, authenticator configuration and reset. Each command sends one
// request through the device client; the fingerprint commands also keep the local fingerprint names.
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "commands/device_reply.h"
#include "commands/handlers.h"
#include "corvyn/log.h"
#include "corvyn/trim.h"
#include "device/app_events.h"
#include "device/client.h"
#include "key_settings/fingerprint_names.h"

namespace corvyn_key_manager_lib::commands {
namespace {

namespace kind = qxv_fido_core::kind;
using device::Unit;
using qxv_fido_core::FingerprintEntryDto;

// Turns the page's key settings commands into requests to the core. A command reads its arguments
// first and rejects the call at the first bad one, while it still holds the call; the rest runs in
// a blocking task, where the decoded reply or the error becomes the answer. Listing, naming,
// enrolling and removing fingerprints also use the local name store, which is keyed by template
// id. Enrolment has its own path: a plain function numbers it as the call arrives and then spawns
// the coroutine that does the work.
constexpr std::string_view kCommandsTarget = "corvyn_key_manager_lib::commands";

// Sends `request` with no event receiver and answers its decoded reply.
template <class T, class Request>
Outcome send(Request request) {
  // T cannot be deduced from the argument, so callers name it and let Request follow, as in
  // send<Unit>(kind::SetPin{pin}).
  return as_outcome(device::send_device_request<T>(std::move(request), device::noop_sink()));
}

// Runs `work` in the command's blocking task and answers with what it gives.
template <class Work>
asio::awaitable<void> run(shell::CommandCall call, Work work) {
  // Both `call` and `work` are moved out here, so neither may be used after this line. The answer
  // is given inside the awaited task.
  auto task = answer_from_blocking(std::move(call), std::move(work));
  co_await std::move(task);
}

// Gives an owned string, so the result does not depend on the life of `text`. A name of blanks
// alone becomes empty, which enroll reads as no name.
std::string trimmed(std::string_view text) { return std::string(corvyn::trim_white_space(text)); }

// Stored names stand in for the key's own, unless they are blank; a store that cannot be read changes
// nothing.
void apply_stored_names(const AppHandle& app, std::vector<FingerprintEntryDto>& entries) {
  auto names = key_settings::load_fingerprint_names(app);
  if (!names.ok()) return;
  for (auto& entry : entries) {
    auto stored = names->find(entry.template_id);
    // The blank test looks at the trimmed text, but the stored text is copied as it is: a stored "
    // " leaves the key's own name in place, while " Thumb " replaces it with its spaces kept.
    if (stored != names->end() && !corvyn::trim_white_space(stored->second).empty()) entry.friendly_name = stored->second;
  }
}

// Guards the hook below, which set_bio_enroll_task_hook may replace while an enrolment task is
// copying it on another thread.
std::mutex bio_enroll_task_hook_mutex;
// The static inside is built on first use, so the hook exists whichever caller comes first. The
// returned reference does no locking of its own: hold bio_enroll_task_hook_mutex for as long as it
// is used.
std::function<void()>& bio_enroll_task_hook() {
  static std::function<void()> hook;
  return hook;
}

// Carries out one enrolment that start_bio_enroll has already numbered. The parameters are taken
// by value because the spawned coroutine can outlive the function that started it, and references
// into that function would dangle.
asio::awaitable<void> enroll(AppHandle app, shell::CommandCall call, std::string pin,
                             std::optional<std::string> name, std::uint64_t number) {
  auto task = run(std::move(call), [app, pin = std::move(pin), name = std::move(name), number]() -> Outcome {
    // The hook is copied under the lock and called after the lock is released, so a hook that
    // blocks, or that sets a new hook, does not hold up or deadlock the mutex. An empty hook tests
    // false and is skipped.
    if (auto hook = [] {
          const std::lock_guard lock(bio_enroll_task_hook_mutex);
          return bio_enroll_task_hook();
        }()) {
      hook();
    }
    // The sink points at this copy of the handle, which lives as long as the request.
    const AppHandle events_to = app;
    // The request gets copies of the PIN and the name: the lambda is not mutable, so its captures
    // are const, and `name` is needed again below.
    auto entry = device::send_device_request<FingerprintEntryDto>(kind::StartBioEnroll{pin, name, number},
                                                                  device::app_event_sink(events_to));
    // Leaving here keeps the name store untouched, since a failed enrolment gives no template id
    // to file a name under.
    if (!entry.ok()) return corvyn::make_error(entry.error());
    // A missing name and a blank one both end as the empty string, so they take the same branch; "
    // Index " becomes "Index" and is stored.
    const std::string chosen = name ? trimmed(*name) : std::string();
    if (chosen.empty()) {
      // Template ids are reused after a reset: a name left from an earlier fingerprint must not label this one.
      key_settings::remove_fingerprint_name(app, entry->template_id);
      return reply_json(*entry);
    }
    // The enrolment has already succeeded at this point, so a name that cannot be stored is only
    // logged. Answering with an error would tell the page that the enrolment itself had failed.
    if (auto stored = key_settings::store_fingerprint_name(app, entry->template_id, chosen); !stored.ok()) {
      corvyn::log::warn(kCommandsTarget, "[start_bio_enroll] Storing the local name failed: {}", stored.error());
    }
    // The reply shows the trimmed name whether or not the store kept it.
    entry->friendly_name = chosen;
    return reply_json(*entry);
  });
  co_await std::move(task);
}

}  // namespace

asio::awaitable<void> set_pin(AppHandle, shell::CommandCall call) {
  const Args args(call);
  auto pin = args.text("pin");
  if (!pin.ok()) co_return reject(call, pin.error());
  auto task = run(std::move(call), [pin = std::move(*pin)] { return send<Unit>(kind::SetPin{pin}); });
  co_await std::move(task);
}

asio::awaitable<void> change_pin(AppHandle, shell::CommandCall call) {
  const Args args(call);
  // The current PIN is read first, so when both arguments are bad the page hears about currentPin.
  auto current_pin = args.text("currentPin");
  if (!current_pin.ok()) co_return reject(call, current_pin.error());
  auto new_pin = args.text("newPin");
  if (!new_pin.ok()) co_return reject(call, new_pin.error());
  auto task = run(std::move(call), [current = std::move(*current_pin), next = std::move(*new_pin)] {
    return send<Unit>(kind::ChangePin{current, next});
  });
  co_await std::move(task);
}

asio::awaitable<void> get_pin_retries(AppHandle, shell::CommandCall call) {
  // The optional keeps a reply without a count apart from a count of 0.
  auto task = run(std::move(call), [] { return send<std::optional<std::int32_t>>(kind::GetPinRetries{}); });
  co_await std::move(task);
}

asio::awaitable<void> set_min_pin_length(AppHandle, shell::CommandCall call) {
  const Args args(call);
  // Unlike in set_pin, the PIN may be left out here; the request then carries an empty optional
  // and the core decides what to do with it.
  auto pin = args.optional_text("pin");
  if (!pin.ok()) co_return reject(call, pin.error());
  // No minimum or maximum is compared here: any length that small_number accepts is sent on.
  auto min_length = args.small_number("minLength");
  if (!min_length.ok()) co_return reject(call, min_length.error());
  auto task = run(std::move(call), [pin = std::move(*pin), length = *min_length] {
    return send<Unit>(kind::SetMinPinLength{pin, length});
  });
  co_await std::move(task);
}

asio::awaitable<void> force_change_pin(AppHandle, shell::CommandCall call) {
  const Args args(call);
  auto pin = args.text("pin");
  if (!pin.ok()) co_return reject(call, pin.error());
  auto task = run(std::move(call), [pin = std::move(*pin)] { return send<Unit>(kind::ForceChangePin{pin}); });
  co_await std::move(task);
}

// The request holds the PIN and no wanted state, so the page cannot ask for on or off through this
// command.
asio::awaitable<void> toggle_always_uv(AppHandle, shell::CommandCall call) {
  const Args args(call);
  auto pin = args.text("pin");
  if (!pin.ok()) co_return reject(call, pin.error());
  auto task = run(std::move(call), [pin = std::move(*pin)] { return send<Unit>(kind::ToggleAlwaysUv{pin}); });
  co_await std::move(task);
}

asio::awaitable<void> get_passkey_metadata(AppHandle, shell::CommandCall call) {
  const Args args(call);
  auto pin = args.optional_text("pin");
  if (!pin.ok()) co_return reject(call, pin.error());
  auto task = run(std::move(call), [pin = std::move(*pin)] {
    return send<qxv_fido_core::PasskeyMetadataDto>(kind::GetPasskeyMetadata{pin});
  });
  co_await std::move(task);
}

asio::awaitable<void> list_passkeys(AppHandle, shell::CommandCall call) {
  const Args args(call);
  auto pin = args.optional_text("pin");
  if (!pin.ok()) co_return reject(call, pin.error());
  auto task = run(std::move(call), [pin = std::move(*pin)] {
    return send<std::vector<qxv_fido_core::PasskeyEntryDto>>(kind::ListPasskeys{pin});
  });
  co_await std::move(task);
}

asio::awaitable<void> delete_passkey(AppHandle, shell::CommandCall call) {
  const Args args(call);
  auto credential_id = args.text("credentialId");
  if (!credential_id.ok()) co_return reject(call, credential_id.error());
  auto pin = args.optional_text("pin");
  if (!pin.ok()) co_return reject(call, pin.error());
  auto task = run(std::move(call), [id = std::move(*credential_id), pin = std::move(*pin)] {
    return send<Unit>(kind::DeletePasskey{id, pin});
  });
  co_await std::move(task);
}

asio::awaitable<void> get_bio_sensor_info(AppHandle, shell::CommandCall call) {
  auto task = run(std::move(call), [] { return send<qxv_fido_core::BioSensorInfoDto>(kind::GetBioSensorInfo{}); });
  co_await std::move(task);
}

asio::awaitable<void> list_fingerprints(AppHandle app, shell::CommandCall call) {
  const Args args(call);
  auto pin = args.text("pin");
  if (!pin.ok()) co_return reject(call, pin.error());
  auto task = run(std::move(call), [app, pin = std::move(*pin)]() -> Outcome {
    // Sent directly and not through `send`, because the decoded entries must be changed before
    // they become JSON.
    auto entries = device::send_device_request<std::vector<FingerprintEntryDto>>(kind::ListFingerprints{pin},
                                                                                 device::noop_sink());
    if (!entries.ok()) return corvyn::make_error(entries.error());
    // The stored names are laid over the reply on each listing; the key itself is not written to.
    apply_stored_names(app, *entries);
    return reply_json(*entries);
  });
  co_await std::move(task);
}

asio::awaitable<void> set_fingerprint_name(AppHandle app, shell::CommandCall call) {
  const Args args(call);
  auto template_id = args.text("templateId");
  if (!template_id.ok()) co_return reject(call, template_id.error());
  auto name = args.text("name");
  if (!name.ok()) co_return reject(call, name.error());
  auto pin = args.text("pin");
  if (!pin.ok()) co_return reject(call, pin.error());
  // The name is trimmed once, before either store sees it, so both get the same text: " Work "
  // reaches the local store and the key as "Work".
  auto task = run(std::move(call), [app, id = std::move(*template_id), name = trimmed(*name),
                                    pin = std::move(*pin)]() -> Outcome {
    // Either store is enough: the local name stands in for keys that cannot store one, and the key's own
    // name serves when the local store cannot be written. A name kept by neither is lost, so that fails.
    auto stored = key_settings::store_fingerprint_name(app, id, name);
    // Sent even when the local store has just failed, since the key may still keep the name.
    auto renamed = device::send_device_request<Unit>(kind::SetFingerprintName{id, name, pin}, device::noop_sink());
    // When both fail, the page gets the local store's error and neither warning below is logged.
    if (!stored.ok() && !renamed.ok()) return corvyn::make_error(stored.error());
    if (!stored.ok()) {
      corvyn::log::warn(kCommandsTarget, "[set_fingerprint_name] Storing the local name failed: {}", stored.error());
    }
    if (!renamed.ok()) {
      corvyn::log::warn(kCommandsTarget,
                        "[set_fingerprint_name] Security key hardware rename skipped/failed ({}), stored in local "
                        "database.",
                        renamed.error());
    }
    // The same null answers full and partial success; only the log tells which of the two did not
    // keep the name.
    return Json(nullptr);
  });
  co_await std::move(task);
}

asio::awaitable<void> remove_fingerprint(AppHandle app, shell::CommandCall call) {
  const Args args(call);
  auto template_id = args.text("templateId");
  if (!template_id.ok()) co_return reject(call, template_id.error());
  auto pin = args.text("pin");
  if (!pin.ok()) co_return reject(call, pin.error());
  auto task = run(std::move(call), [app, id = std::move(*template_id), pin = std::move(*pin)]() -> Outcome {
    auto removed = device::send_device_request<Unit>(kind::RemoveFingerprint{id, pin}, device::noop_sink());
    if (!removed.ok()) return corvyn::make_error(removed.error());
    // Only now: a refused removal (a wrong PIN) keeps the fingerprint and so its name.
    key_settings::remove_fingerprint_name(app, id);
    return Json(nullptr);
  });
  co_await std::move(task);
}

// Passing an empty function clears the hook. An enrolment that has already taken its copy still
// runs the old one.
void set_bio_enroll_task_hook(std::function<void()> hook) {
  const std::lock_guard lock(bio_enroll_task_hook_mutex);
  bio_enroll_task_hook() = std::move(hook);
}

// Not a coroutine, so the arguments are read and the number is taken before it returns. Once
// `call` is moved into the spawned coroutine, the caller must not answer it; after a bad argument
// it has already been rejected here.
void start_bio_enroll(const AppHandle& app, shell::CommandCall& call) {
  const Args args(call);
  auto pin = args.text("pin");
  if (!pin.ok()) return reject(call, pin.error());
  auto friendly_name = args.optional_text("friendlyName");
  if (!friendly_name.ok()) return reject(call, friendly_name.error());
  // Numbered here, as the call arrives on the main thread, not when its blocking task gets to run: a cancel
  // the page sends after this start then calls it off even when the cancel runs first.
  const std::uint64_t number = qxv_fido_core::number_bio_enrolment();
  runtime::spawn(enroll(app, std::move(call), std::move(*pin), std::move(*friendly_name), number));
}

asio::awaitable<void> cancel_bio_enroll(AppHandle, shell::CommandCall call) {
  // The cancel names no enrolment, so its effect on one rests on the number taken in
  // start_bio_enroll. Only success or failure leaves the work; the error text goes no further.
  auto task = resolve_null_after_blocking(std::move(call), [] {
    return device::send_device_request<Unit>(kind::CancelBioEnroll{}, device::noop_sink()).ok();
  });
  co_await std::move(task);
}

asio::awaitable<void> reset_device(AppHandle, shell::CommandCall call) {
  // This reset is sent with the silent sink; start_reset_wizard is the one that reports events.
  auto task = run(std::move(call), [] { return send<Unit>(kind::ResetDevice{}); });
  co_await std::move(task);
}

asio::awaitable<void> start_reset_wizard(AppHandle app, shell::CommandCall call) {
  auto task = run(std::move(call), [app] {
    // As in enroll, the sink points at this copy, so it must live until the request returns.
    const AppHandle events_to = app;
    return as_outcome(device::send_device_request<Unit>(kind::StartResetWizard{}, device::app_event_sink(events_to)));
  });
  co_await std::move(task);
}

asio::awaitable<void> cancel_reset(AppHandle, shell::CommandCall call) {
  // As with cancel_bio_enroll, the work passes on only whether the request succeeded, not its
  // error text.
  auto task = resolve_null_after_blocking(std::move(call), [] {
    return device::send_device_request<Unit>(kind::CancelReset{}, device::noop_sink()).ok();
  });
  co_await std::move(task);
}

}  // namespace corvyn_key_manager_lib::commands
