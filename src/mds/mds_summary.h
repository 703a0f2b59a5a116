#pragma once
// What the program shows about one key model: its names, certification, security notices and firmware
// update flag, taken from the stored model database. Used by the details of the selected key, the metadata
// lookup, registration and the health check.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_handle.h"
#include "mds/mds_records.h"

namespace corvyn_key_manager_lib::mds {

struct MdsSummary {
  std::string description;
  std::map<std::string, std::string> friendly_names;
  std::optional<std::string> icon;
  std::optional<std::uint64_t> authenticator_version;
  std::optional<std::string> certification;  // status text of the best certification report
  bool not_certified = false;
  std::vector<StatusReport> security_notices;
  bool update_available = false;
  std::optional<std::string> time_of_last_status_change;
};

// The summary of one stored entry.
MdsSummary summarize_mds_entry(const MdsCacheEntry& entry);

// The summary of the model with this AAGUID (any case, dashes anywhere); none when the AAGUID has no index
// key, there is no stored database, or the model is not in it.
std::optional<MdsSummary> evaluate_mds_status(const AppHandle& app, std::string_view aaguid);
// The same against a given index (no file read).
std::optional<MdsSummary> evaluate_mds_status(const MdsCache& cache, std::string_view aaguid);

Json to_json(const MdsSummary& summary);
// null when there is no summary.
Json to_json(const std::optional<MdsSummary>& summary);

}  // namespace corvyn_key_manager_lib::mds
