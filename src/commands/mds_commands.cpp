// Metadata service: status, download and lookups of the model database.
#include "app_log.h"
#include "commands/handlers.h"
#include "corvyn/log.h"
#include "mds/mds_cache.h"
#include "mds/mds_raw_lookup.h"
#include "mds/mds_summary.h"
#include "mds/mds_update.h"

namespace corvyn_key_manager_lib::commands {

// Reports on the cached metadata, updates it, and looks up single models by aaguid. Each command
// copies what it needs into work for a blocking task and answers with JSON. Only the update has a
// failure branch in its work; the status and the lookups pass on what they are given, and a bad
// aaguid is rejected before any work starts.
asio::awaitable<void> get_mds_status(AppHandle app, shell::CommandCall call) {
  auto work = [app]() -> Outcome {
    auto cache = mds::load_mds_cache(app);
    // `cache` keeps ownership while the status is built from its raw pointer. The date is in UTC,
    // so the local time zone does not change the result.
    return mds::to_json(mds::mds_status_from_cache(cache.get(), mds::today_utc_date()));
  };
  auto task = answer_from_blocking(std::move(call), std::move(work));
  co_await std::move(task);
}

asio::awaitable<void> update_mds(AppHandle app, shell::CommandCall call) {
  auto work = [app]() -> Outcome {
    auto result = mds::update_mds_blob(app);
    if (!result) {
      app_log::log_operation_failure("Update metadata (MDS)", result.error());
      return corvyn::make_error(result.error());
    }
    // Success alone does not say whether anything was replaced, so the log line adds `updated`.
    corvyn::log::info("corvyn_key_manager_lib::commands", "Update metadata (MDS) succeeded (updated: {})",
                      result->updated);
    return mds::to_json(*result);
  };
  auto task = answer_from_blocking(std::move(call), std::move(work));
  co_await std::move(task);
}

asio::awaitable<void> lookup_mds(AppHandle app, shell::CommandCall call) {
  const Args args(call);
  auto aaguid = args.text("aaguid");
  if (!aaguid.ok()) co_return reject(call, aaguid.error());
  auto work = [app, aaguid = std::move(*aaguid)]() -> Outcome {
    // The health check calls the same function with the aaguid from its report, so both judge a
    // model alike.
    return mds::to_json(mds::evaluate_mds_status(app, aaguid));
  };
  auto task = answer_from_blocking(std::move(call), std::move(work));
  co_await std::move(task);
}

asio::awaitable<void> lookup_mds_raw(AppHandle app, shell::CommandCall call) {
  const Args args(call);
  auto aaguid = args.text("aaguid");
  if (!aaguid.ok()) co_return reject(call, aaguid.error());
  auto work = [app, aaguid = std::move(*aaguid)]() -> Outcome {
    // The reply keeps the byte order of the member names.
    return corvyn::Json(mds::lookup_mds_raw_entry(app, aaguid));
  };
  auto task = answer_from_blocking(std::move(call), std::move(work));
  co_await std::move(task);
}

}  // namespace corvyn_key_manager_lib::commands
