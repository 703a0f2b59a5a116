/*
 * Asks the connected key which of the ledger's anchors it holds and stamps the matching record as
 * just connected. Both entry points load the ledger, probe the key's class, offer the ids of that
 * class and pass the answer to touch_last_connected. Apart from a ledger that fails to load, each
 * failure ends as "no record".
 */
#include "ledger/identification.h"

#include "app_log.h"
#include "corvyn/log.h"
#include "device/client.h"
#include "ledger/anchor_requests.h"
#include "ledger/last_connected.h"

namespace corvyn_key_manager_lib::ledger {
namespace {

using qxv_fido_core::Bytes;

corvyn::Result<bool> probe_is_u2f_only() {
  return device::send_device_request<bool>(qxv_fido_core::kind::ProbeIsU2fOnly{}, device::noop_sink());
}

}  // namespace

corvyn::Result<std::optional<RegisteredKeyRecord>> identify_connected_key(const AppHandle& app,
                                                                          const std::optional<std::string>& pin) {
  auto ledger = load_key_store(app);
  if (!ledger) {
    app_log::log_operation_failure("Load key ledger", ledger.error());
    return corvyn::make_error(ledger.error());
  }
  // An empty ledger is answered before any request goes to the key.
  if (ledger->empty()) return std::optional<RegisteredKeyRecord>();
  auto probed = probe_is_u2f_only();
  // A failed probe counts as not U2F-only, so the FIDO2 request is still tried.
  const bool u2f = probed && *probed;
  auto candidates = ledger_credential_ids(*ledger, u2f);
  if (candidates.empty()) return std::optional<RegisteredKeyRecord>();

  std::optional<Bytes> answered;
  if (u2f) {
    auto found = device::send_device_request<std::optional<Bytes>>(
        qxv_fido_core::kind::IdentifyKeyU2f{std::move(candidates)}, device::noop_sink());
    if (found) answered = std::move(*found);
  } else {
    auto found = device::build_identify_request(std::move(candidates), pin);
    // A failed exchange leaves `answered` empty and so ends in the same result as a key that
    // matches nothing.
    if (found) answered = std::move(*found);
  }
  if (!answered || answered->empty()) return std::optional<RegisteredKeyRecord>();
  auto record = touch_last_connected(app, *ledger, *answered);
  corvyn::log::info(kCommandsTarget, "Identify key: {}", record ? "matched" : "not in the ledger");
  return record;
}

corvyn::Result<std::optional<RegisteredKeyRecord>> identify_connected_key_silent(const AppHandle& app) {
  auto ledger = load_key_store(app);
  if (!ledger) return corvyn::make_error(ledger.error());
  if (ledger->empty()) return std::optional<RegisteredKeyRecord>();
  auto probed = probe_is_u2f_only();
  // Unlike identify_connected_key, a failed probe stops here, because there is no FIDO2 path to
  // fall back on.
  if (!probed || !*probed) return std::optional<RegisteredKeyRecord>();
  auto candidates = ledger_credential_ids(*ledger, true);
  if (candidates.empty()) return std::optional<RegisteredKeyRecord>();
  auto found = device::send_device_request<std::optional<Bytes>>(
      qxv_fido_core::kind::IdentifyKeyU2fSilent{std::move(candidates)}, device::noop_sink());
  // Three layers are checked in order: the exchange worked, the key named an id, and the id is not
  // empty. Only then may `**found` be read.
  if (!found || !*found || (*found)->empty()) return std::optional<RegisteredKeyRecord>();
  return touch_last_connected(app, *ledger, **found);
}

}  // namespace corvyn_key_manager_lib::ledger
