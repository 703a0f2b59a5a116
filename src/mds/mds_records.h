#pragma once
// The records of the model database as the program keeps them: the index built from a verified download
// (mds.json), one model's entry and its status reports, and the status the page shows.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "corvyn/json.h"
#include "corvyn/result.h"

namespace corvyn_key_manager_lib::mds {

using corvyn::Json;

struct StatusReport {
  std::string status;
  std::optional<std::string> effective_date;
  std::optional<std::uint64_t> authenticator_version;
  std::optional<std::string> url;
  std::optional<std::string> certification_descriptor;
};

struct MdsCacheEntry {
  std::string legal_header;
  std::string description;
  std::map<std::string, std::string> friendly_names;  // language tag -> model name, in byte order of the tag
  std::optional<std::uint64_t> authenticator_version;
  std::optional<std::string> icon;  // only a "data:image/" URL
  std::vector<StatusReport> status_reports;
  std::optional<std::string> time_of_last_status_change;
};

// Immutable once built; shared by reference counting.
struct MdsCache {
  std::string legal_header;
  std::uint64_t no = 0;
  std::string next_update;
  std::string fetched_at;
  std::unordered_map<std::string, MdsCacheEntry> entries;  // index key -> entry
};

struct MdsStatus {
  bool available = false;
  std::optional<std::uint64_t> no;
  std::optional<std::string> next_update;
  std::optional<std::string> fetched_at;
  std::uint64_t entry_count = 0;
  bool is_stale = false;
  std::optional<std::string> legal_header;
};

Json to_json(const StatusReport& report);
Json to_json(const MdsCacheEntry& entry);
Json to_json(const MdsCache& cache);
Json to_json(const MdsStatus& status);
Json friendly_names_to_json(const std::map<std::string, std::string>& names);

// The readers of mds.json (a hand-edited or foreign file included): members in any order, unknown members
// ignored, a missing optional member or null counts as absent; the error text names the first problem.
corvyn::Result<std::map<std::string, std::string>> read_friendly_names(const Json& value);
corvyn::Result<StatusReport> read_status_report(const Json& value);
corvyn::Result<MdsCacheEntry> read_cache_entry(const Json& value);
corvyn::Result<MdsCache> read_cache(const Json& value);

}  // namespace corvyn_key_manager_lib::mds
