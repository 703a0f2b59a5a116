#pragma once
// The local names of enrolled fingerprints (fingerprints.json in the application data directory): a map
// from the key's template id, exactly as the core writes it, to a name. Keys that cannot store a name on
// the chip rely on it. Every change is a load-change-write under the data-file lock, written through a
// temporary file; callers never hold the lock while talking to a key.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "app_handle.h"
#include "corvyn/result.h"

namespace corvyn_key_manager_lib::key_settings {

inline constexpr std::string_view kFingerprintNamesTarget = "corvyn_key_manager_lib::key_settings::fingerprint_names";

// Template id -> name. Ids differing only in letter case are different entries; a name may be empty.
using FingerprintNames = std::map<std::string, std::string>;

// <data dir>/fingerprints.json; creates the data directory (with its parents) when it is missing.
corvyn::Result<std::filesystem::path> fingerprints_json_path(const AppHandle& app);

// The stored map: empty when the file does not exist, an error text when it cannot be read or parsed.
corvyn::Result<FingerprintNames> load_fingerprint_names(const AppHandle& app);

// The file as found: its map, or an empty map and why its content is damaged (not JSON, not a map of
// strings). A file that cannot be read at all (no access, an I/O error, too many open files, a link whose
// target is missing) is an error: nothing about its content is known, so it must not be set aside as damaged.
struct StoredFingerprintNames {
  FingerprintNames names;
  std::optional<std::string> damaged;
};
corvyn::Result<StoredFingerprintNames> read_stored_fingerprint_names(const std::filesystem::path& path);

// Reads the file's text: one JSON object whose values are all strings, white space around it; a later
// duplicate member replaces an earlier one.
corvyn::Result<FingerprintNames> parse_fingerprint_names(std::string_view text);

// The file's text: "{}" when empty, else one member a line indented by two blanks; no final line break.
// Fails only on a text that is not UTF-8.
corvyn::Result<std::string> fingerprint_names_to_json(const FingerprintNames& names);

// Moves a damaged fingerprints.json (`reason`: why its content could not be read) to fingerprints.json.bak,
// or to .bak.1, .bak.2, ... when that name is taken, with a Warn line, so that the next write cannot destroy
// names someone may still recover by hand. The caller holds the data-file lock.
corvyn::Result<void> set_aside_unreadable_names(const std::filesystem::path& path, std::string_view reason);

// Puts `name` under `template_id` (replacing an earlier one) and rewrites the file.
corvyn::Result<void> store_fingerprint_name(const AppHandle& app, std::string_view template_id, std::string_view name);

// Takes `template_id` out of the map and rewrites the file; failures are logged, never reported.
void remove_fingerprint_name(const AppHandle& app, std::string_view template_id);

}  // namespace corvyn_key_manager_lib::key_settings
