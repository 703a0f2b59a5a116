/*
 * Wraps each request to the security-key core in logging and timing. send_device_request calls
 * begin_request, runs the core, decodes the reply and passes the outcome to finish_request. Quiet
 * status requests go from there to track_request_failure, which shares one mutex-guarded failure
 * text between them.
 */
#include "device/client.h"

#include <fmt/format.h>

#include <mutex>

#include "corvyn/log.h"

namespace corvyn_key_manager_lib::device {
namespace {

using qxv_fido_core::ServiceRequest;

bool is_quiet(const ServiceRequest& request) {
  return std::holds_alternative<qxv_fido_core::kind::GetDeviceStatus>(request) ||
         std::holds_alternative<qxv_fido_core::kind::PollDeviceStatus>(request);
}

struct LastStatusFailure {
  std::mutex mutex;
  std::optional<std::string> text;
};

// The failure text of the last quiet request, empty after a success. Never freed: the monitor may still
// poll while the process ends.
LastStatusFailure& LAST_STATUS_FAILURE = *new LastStatusFailure;

}  // namespace

qxv_fido_core::EventSink noop_sink() {
  // The context is never looked at; 1 marks "no receiver".
  return qxv_fido_core::EventSink{reinterpret_cast<void*>(std::uintptr_t{1}), qxv_fido_core::noop_event_sink};
}

// With failures A, A, B and then two successes it logs A, nothing, B, "recovered", nothing. The
// quiet kinds share the record, so a success of one also ends a failure recorded by the other.
void track_request_failure(std::string_view operation, const std::optional<std::string>& failure) {
  auto& record = LAST_STATUS_FAILURE;
  std::lock_guard lock(record.mutex);
  if (!failure) {
    if (record.text) {
      corvyn::log::info(kClientTarget, "Request {} recovered", operation);
      record.text.reset();
    }
    return;
  }
  if (record.text && *record.text == *failure) return;
  corvyn::log::warn(kClientTarget, "Request {} failed: {}", operation, *failure);
  record.text = *failure;
}

// The early return also keeps a negative span from turning into a huge unsigned number; 1.9 ms
// gives 1.
std::uint64_t elapsed_ms(corvyn::Clock::time_point start, corvyn::Clock::time_point end) {
  if (end <= start) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(end - start).count());
}

namespace detail {

// The operation name is kept as a view and read again in finish_request, after the request has
// been moved into the core, so it must not point into the request.
RequestLog begin_request(const ServiceRequest& request) {
  RequestLog log{qxv_fido_core::operation_name(request), is_quiet(request), {}};
  if (!log.quiet) corvyn::log::info(kClientTarget, "Request: {}", log.operation);
  log.start = corvyn::process_clock().now();
  return log;
}

// A null `error` means success. The pointer is used only during the call; track_request_failure
// keeps its own copy of the text.
void finish_request(const RequestLog& log, const std::string* error) {
  if (log.quiet) {
    track_request_failure(log.operation, error ? std::optional<std::string>(*error) : std::nullopt);
    return;
  }
  const auto ms = elapsed_ms(log.start, corvyn::process_clock().now());
  if (error) {
    corvyn::log::warn(kClientTarget, "Request {} failed ({} ms): {}", log.operation, ms, *error);
  } else {
    corvyn::log::info(kClientTarget, "Request {} succeeded ({} ms)", log.operation, ms);
  }
}

std::string undecodable_reply(std::string_view description) {
  return fmt::format("応答の読み取りに失敗しました: {}", description);
}

}  // namespace detail

corvyn::Result<qxv_fido_core::DeviceInfoDto> fetch_device_info() {
  return send_device_request<qxv_fido_core::DeviceInfoDto>(qxv_fido_core::kind::GetDeviceInfo{}, noop_sink());
}

// Despite its name this sends the request and blocks until the reply is decoded.
corvyn::Result<qxv_fido_core::Bytes> build_identify_request(std::vector<qxv_fido_core::Bytes> credential_ids,
                                                            std::optional<std::string> pin) {
  return send_device_request<qxv_fido_core::Bytes>(
      qxv_fido_core::kind::IdentifyKey{std::move(credential_ids), std::move(pin)}, noop_sink());
}

}  // namespace corvyn_key_manager_lib::device
