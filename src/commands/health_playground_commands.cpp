// Health check and the WebAuthn playground. The playground's commands only carry the page's request to the
// core and its record back: every check is the core's.
#include "commands/device_reply.h"
#include "commands/handlers.h"
#include "device/app_events.h"
#include "device/client.h"
#include "health/health_report.h"
#include "ledger/key_store.h"
#include "mds/mds_summary.h"
#include "qxv_fido_core/requests.h"

namespace corvyn_key_manager_lib::commands {
namespace {

namespace kind = qxv_fido_core::kind;

// One playground request in the command's blocking task; the playground emits no events.
template <class T, class Request>
asio::awaitable<void> send_playground_request(shell::CommandCall call, Request request) {
  auto work = [request = std::move(request)]() mutable {
    return as_outcome(device::send_device_request<T>(std::move(request), device::noop_sink()));
  };
  auto task = answer_from_blocking(std::move(call), std::move(work));
  co_await std::move(task);
}

}  // namespace

asio::awaitable<void> run_health_check(AppHandle app, shell::CommandCall call) {
  const Args args(call);
  auto pin = args.optional_text("pin");
  if (!pin.ok()) co_return reject(call, pin.error());
  auto registered_record_id = args.optional_text("registeredRecordId");
  if (!registered_record_id.ok()) co_return reject(call, registered_record_id.error());
  // The work owns its copy of the handle: the progress sink points at it while the check runs.
  auto work = [app, pin = std::move(*pin), record = std::move(*registered_record_id)]() -> Outcome {
    // A ledger that cannot be read is an empty one here: the check still rates the key.
    auto records = ledger::load_key_store(app);
    auto entries = records.ok() ? health::ledger_entries(*records) : std::vector<qxv_fido_core::HealthLedgerEntry>{};
    auto report = device::send_device_request<qxv_fido_core::HealthCheckReportDto>(
        kind::RunHealthCheck{std::move(entries), pin, record}, device::app_event_sink(app));
    if (!report.ok()) return corvyn::make_error(report.error());
    const auto summary = mds::evaluate_mds_status(app, report->aaguid);
    return qxv_fido_core::to_json(health::finish_health_report(std::move(report).value(), summary));
  };
  auto task = answer_from_blocking(std::move(call), std::move(work));
  co_await std::move(task);
}

asio::awaitable<void> playground_register(AppHandle, shell::CommandCall call) {
  const Args args(call);
  auto request = args.record("request", "PlaygroundRegisterRequest", qxv_fido_core::read_playground_register_request);
  if (!request.ok()) co_return reject(call, request.error());
  auto task = send_playground_request<qxv_fido_core::PlaygroundRegisterResult>(std::move(call), kind::PlaygroundRegister{std::move(*request)});
  co_await std::move(task);
}

asio::awaitable<void> playground_authenticate(AppHandle, shell::CommandCall call) {
  const Args args(call);
  auto request = args.record("request", "PlaygroundAuthenticateRequest", qxv_fido_core::read_playground_authenticate_request);
  if (!request.ok()) co_return reject(call, request.error());
  auto task = send_playground_request<qxv_fido_core::PlaygroundAuthenticateResult>(std::move(call), kind::PlaygroundAuthenticate{std::move(*request)});
  co_await std::move(task);
}

asio::awaitable<void> playground_pin_requirement(AppHandle, shell::CommandCall call) {
  const Args args(call);
  auto request = args.record("request", "PlaygroundPinCheckRequest", qxv_fido_core::read_playground_pin_check_request);
  if (!request.ok()) co_return reject(call, request.error());
  auto task = send_playground_request<bool>(std::move(call), kind::PlaygroundPinRequirement{std::move(*request)});
  co_await std::move(task);
}

}  // namespace corvyn_key_manager_lib::commands
