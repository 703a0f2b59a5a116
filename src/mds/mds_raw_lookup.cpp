/*
 * Finds one model's statement by its lookup key and returns it as JSON, or null. The stored token
 * is tried first: its payload is decoded and its entries searched, and a failed check on the way
 * gives nullopt rather than an error. lookup_mds_raw_entry then turns to the index from
 * load_mds_cache, so a missing or unreadable download still yields an answer when the index has
 * the key.
 */
#include "mds/mds_raw_lookup.h"

#include <fstream>
#include <optional>
#include <sstream>

#include "corvyn/trim.h"
#include "mds/jws.h"
#include "mds/mds_cache.h"

namespace corvyn_key_manager_lib::mds {
namespace {

std::optional<std::string> read_text_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return text.str();
}

// The published element of the stored download whose AAGUID has this key.
std::optional<nlohmann::json> from_stored_blob(const AppHandle& app, const std::string& key) {
  auto path = mds_jwt_path(app);
  if (!path) return std::nullopt;
  auto text = read_text_file(*path);
  if (!text || !is_valid_utf8(*text)) return std::nullopt;
  auto parts = split_token(corvyn::trim_white_space(*text));
  // The token reads header.payload.signature, so the JSON to search is the second part.
  if (parts.size() < 2) return std::nullopt;
  auto payload = decode_base64url(parts[1]);
  if (!payload) return std::nullopt;
  const std::string_view payload_text(reinterpret_cast<const char*>(payload->data()), payload->size());
  auto json = corvyn::parse_json_bounded(payload_text, corvyn::kMaxJsonDepth);
  if (!json || !json->is_object()) return std::nullopt;
  auto entries = json->find("entries");
  if (entries == json->end() || !entries->is_array()) return std::nullopt;
  for (const auto& element : *entries) {
    // Odd elements are passed over, so one malformed entry does not hide the others.
    if (!element.is_object()) continue;
    auto aaguid = element.find("aaguid");
    if (aaguid == element.end() || !aaguid->is_string()) continue;
    // nlohmann::json holds the members in byte order of their names.
    if (mds_lookup_key(aaguid->get<std::string>()) == key) return nlohmann::json(element);
  }
  return std::nullopt;
}

}  // namespace

nlohmann::json lookup_mds_raw_entry(const AppHandle& app, std::string_view aaguid) {
  auto key = mds_lookup_key(aaguid);
  // An aaguid without a key can match nothing, so no file is read.
  if (!key) return nullptr;
  if (auto element = from_stored_blob(app, *key)) return std::move(*element);
  auto cache = load_mds_cache(app);
  if (!cache) return nullptr;
  auto found = cache->entries.find(*key);
  if (found == cache->entries.end()) return nullptr;
  // Copied into the unordered JSON type, whose objects keep their members in byte order.
  return nlohmann::json(to_json(found->second));
}

}  // namespace corvyn_key_manager_lib::mds
