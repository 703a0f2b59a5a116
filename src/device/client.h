#pragma once
// The device client: the only road from the application to the security-key core. It names each request
// in the log, times it on the monotonic clock, runs it through execute_request on the calling (blocking)
// thread and decodes the reply into the caller's record. The two status requests are quiet: only a new
// failure and the first success after one are logged.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "corvyn/clock.h"
#include "corvyn/result.h"
#include "device/reply_decoding.h"
#include "qxv_fido_core/records.h"
#include "qxv_fido_core/service.h"

namespace corvyn_key_manager_lib::device {

inline constexpr std::string_view kClientTarget = "corvyn_key_manager_lib::device::client";

// The sink of every request that wants no events: it drops them (context value 1).
qxv_fido_core::EventSink noop_sink();

// Keeps the last failure text of the quiet requests and logs when one starts, changes or ends:
// "Request {} failed: {}" at Warn, "Request {} recovered" at Info.
void track_request_failure(std::string_view operation, const std::optional<std::string>& failure);

// Whole milliseconds from `start` to `end`, truncated; 0 when `end` is not later.
std::uint64_t elapsed_ms(corvyn::Clock::time_point start, corvyn::Clock::time_point end);

namespace detail {

struct RequestLog {
  std::string_view operation;
  bool quiet = false;
  corvyn::Clock::time_point start;
};

// Logs "Request: {}" for a logged kind and reads the clock.
RequestLog begin_request(const qxv_fido_core::ServiceRequest& request);
// Logs the outcome ("Request {} succeeded ({} ms)", "Request {} failed ({} ms): {}"), or for a quiet kind
// hands it to track_request_failure.
void finish_request(const RequestLog& log, const std::string* error);
std::string undecodable_reply(std::string_view description);

}  // namespace detail

// Sends one request and decodes its reply as T. Blocking: runs only on the blocking pool.
template <class T>
corvyn::Result<T> send_device_request(qxv_fido_core::ServiceRequest request, const qxv_fido_core::EventSink& sink) {
  const detail::RequestLog log = detail::begin_request(request);
  corvyn::Result<T> result = [&]() -> corvyn::Result<T> {
    auto reply = qxv_fido_core::execute_request(std::move(request), sink);
    if (!reply.ok()) return corvyn::make_error(reply.error());
    auto decoded = decode_reply<T>(*reply);
    if (!decoded.ok()) return corvyn::make_error(detail::undecodable_reply(decoded.error()));
    return decoded;
  }();
  detail::finish_request(log, result.ok() ? nullptr : &result.error());
  return result;
}

// getDeviceInfo, decoded.
corvyn::Result<qxv_fido_core::DeviceInfoDto> fetch_device_info();

// identifyKey with these candidate credential ids and PIN: the id the connected key holds.
corvyn::Result<qxv_fido_core::Bytes> build_identify_request(std::vector<qxv_fido_core::Bytes> credential_ids,
                                                            std::optional<std::string> pin);

}  // namespace corvyn_key_manager_lib::device
