#pragma once
// The local copy of the model database: the two files in the application data directory (mds.jwt, the
// download as received; mds.json, the index built from it), the process-wide cache of the index, and the
// status the page shows. Only this module reads mds.json; only the update writes either file.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app_handle.h"
#include "corvyn/result.h"
#include "mds/mds_records.h"

namespace corvyn_key_manager_lib::mds {

using SharedMdsCache = std::shared_ptr<const MdsCache>;

// The index key of an AAGUID: dashes removed, ASCII letters lower-cased; exactly 32 hex digits, not all
// zero. Anything else has no key.
std::optional<std::string> mds_lookup_key(std::string_view aaguid);

corvyn::Result<std::filesystem::path> mds_jwt_path(const AppHandle& app);
corvyn::Result<std::filesystem::path> mds_json_path(const AppHandle& app);

// The index of the data directory, read from mds.json once: a missing or damaged file is remembered as no
// cache until an update installs one. Never fails; null means no cache.
SharedMdsCache load_mds_cache(const AppHandle& app);
// mds.json as it is on disk now, read afresh (another instance of the program may have written it since
// load_mds_cache read it); null when missing or damaged. The held index is not changed.
SharedMdsCache read_mds_cache_file(const AppHandle& app);
// Replaces the held index after a verified update (under the cache lock, no file touched).
void install_mds_cache(const AppHandle& app, SharedMdsCache cache);

// Reads and checks one mds.json text.
corvyn::Result<MdsCache> parse_mds_cache(std::string_view text);
// The compact JSON text of mds.json.
std::string serialize_mds_cache(const MdsCache& cache);

// `today` is the UTC date as year-month-day text (today_utc_date()).
MdsStatus mds_status_from_cache(const MdsCache* cache, std::string_view today);
std::string today_utc_date();

// Creates the parent directory, then writes through a temporary file and a rename; the failure texts name
// the step that failed.
corvyn::Result<void> write_mds_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace corvyn_key_manager_lib::mds
