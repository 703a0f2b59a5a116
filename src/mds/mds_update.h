#pragma once
// Bringing a new model database in: download, verify, refuse an older one, build the index, write both
// files and install the index for the running program.
#include "app_handle.h"
#include "corvyn/result.h"
#include "mds/mds_records.h"

namespace corvyn_key_manager_lib::mds {

struct MdsUpdateResult {
  MdsStatus status;
  bool updated = false;
};

Json to_json(const MdsUpdateResult& result);

// Uses the settings in effect (mds_settings()). Blocking: up to the request time-out plus verification.
corvyn::Result<MdsUpdateResult> update_mds_blob(const AppHandle& app);

// The steps after the download, for a body already received at `now`.
corvyn::Result<MdsUpdateResult> install_mds_blob(const AppHandle& app, const std::string& body,
                                                 std::chrono::system_clock::time_point now);

}  // namespace corvyn_key_manager_lib::mds
