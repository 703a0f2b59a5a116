// The connected keys and the selected key's description.
#include "commands/device_reply.h"
#include "commands/handlers.h"
#include "device/client.h"
#include "mds/mds_summary.h"

namespace corvyn_key_manager_lib::commands {
namespace {

using qxv_fido_core::DeviceInfoDto;
using qxv_fido_core::DeviceStatusEvent;

// DeviceInfo: the 28 members of the key's description followed by `mds`.
Outcome device_info(const AppHandle& app) {
  // A failed fetch ends the command with its own error, before any metadata is looked at.
  auto info = device::fetch_device_info();
  if (!info.ok()) return corvyn::make_error(info.error());
  Json reply = qxv_fido_core::to_json(*info);
  // The status is looked up by the AAGUID from the description just fetched, so both parts of the
  // reply concern the same key.
  reply["mds"] = mds::to_json(mds::evaluate_mds_status(app, info->aaguid));
  return reply;
}

}  // namespace

asio::awaitable<void> get_device_status(AppHandle, shell::CommandCall call) {
  auto work = [] {
    // The template argument names the reply type to decode; as_outcome then turns that event into
    // JSON or passes the request's error on.
    return as_outcome(device::send_device_request<DeviceStatusEvent>(qxv_fido_core::kind::GetDeviceStatus{},
                                                                     device::noop_sink()));
  };
  auto task = answer_from_blocking(std::move(call), std::move(work));
  co_await std::move(task);
}

asio::awaitable<void> select_device(AppHandle, shell::CommandCall call) {
  const Args args(call);
  // The id is checked before any device request is made, so a bad argument does not reach the key.
  auto device_id = args.text("deviceId");
  if (!device_id.ok()) co_return reject(call, device_id.error());
  auto work = [id = std::move(*device_id)] {
    // The id is copied into the request rather than moved, because the lambda is not mutable and
    // its capture is const.
    return as_outcome(device::send_device_request<DeviceStatusEvent>(qxv_fido_core::kind::SelectDevice{id},
                                                                     device::noop_sink()));
  };
  auto task = answer_from_blocking(std::move(call), std::move(work));
  co_await std::move(task);
}

asio::awaitable<void> get_device_info(AppHandle app, shell::CommandCall call) {
  // The closure keeps its own copy of the handle, which device_info borrows by reference while it
  // runs on the blocking task.
  auto work = [app] { return device_info(app); };
  auto task = answer_from_blocking(std::move(call), std::move(work));
  co_await std::move(task);
}

}  // namespace corvyn_key_manager_lib::commands
