#include "mds/mds_payload.h"

#include <fmt/format.h>

#include "corvyn/json_read.h"
#include "mds/mds_cache.h"

namespace corvyn_key_manager_lib::mds {
namespace {

using corvyn::field;
using corvyn::Result;

template <class T>
auto optional_of(Result<T> (*reader)(const Json&)) {
  return [reader](const Json& value) -> Result<std::optional<T>> {
    auto read = reader(value);
    if (!read) return corvyn::make_error(read.error());
    return std::optional<T>(std::move(*read));
  };
}

struct RawStatement {
  std::string legal_header;
  std::string description;
  std::map<std::string, std::string> friendly_names;
  std::optional<std::uint64_t> authenticator_version;
  std::optional<std::string> icon;
};

Result<RawStatement> read_statement(const Json& value) {
  RawStatement statement;
  auto read = corvyn::read_record(
      value, "RawStatement",
      {field("legalHeader", false, statement.legal_header, corvyn::read_text),
       field("description", false, statement.description, corvyn::read_text),
       field("friendlyNames", false, statement.friendly_names, read_friendly_names),
       field("authenticatorVersion", false, statement.authenticator_version, optional_of(corvyn::read_u64)),
       field("icon", false, statement.icon, optional_of(corvyn::read_text))});
  if (!read) return corvyn::make_error(read.error());
  return statement;
}

// Icons are kept only as embedded images; a web address would make the page fetch from elsewhere.
std::optional<std::string> embedded_icon(std::optional<std::string> icon) {
  if (icon && icon->size() >= 11 && icon->compare(0, 11, "data:image/") == 0) return icon;
  return std::nullopt;
}

Result<bool> add_entry(MdsCache& cache, const Json& value) {
  std::optional<std::string> aaguid;
  std::optional<RawStatement> statement;
  std::vector<StatusReport> reports;
  std::optional<std::string> time_of_last_status_change;
  auto read = corvyn::read_record(
      value, "RawEntry",
      {field("aaguid", false, aaguid, optional_of(corvyn::read_text)),
       field("metadataStatement", false, statement, optional_of(read_statement)),
       field("statusReports", false, reports,
             [](const Json& v) { return corvyn::read_list<StatusReport>(v, read_status_report); }),
       field("timeOfLastStatusChange", false, time_of_last_status_change, optional_of(corvyn::read_text))});
  if (!read) return corvyn::make_error(read.error());
  if (!aaguid || !statement) return false;
  auto key = mds_lookup_key(*aaguid);
  if (!key) return false;
  MdsCacheEntry entry{std::move(statement->legal_header),
                      std::move(statement->description),
                      std::move(statement->friendly_names),
                      statement->authenticator_version,
                      embedded_icon(std::move(statement->icon)),
                      std::move(reports),
                      std::move(time_of_last_status_change)};
  cache.entries.insert_or_assign(std::move(*key), std::move(entry));
  return true;
}

corvyn::Error invalid(std::string_view detail) {
  return corvyn::make_error(fmt::format("MDS_INVALID: メタデータの形式が正しくありません ({})", detail));
}

}  // namespace

corvyn::Result<MdsCache> build_mds_index(std::span<const std::uint8_t> payload, std::string fetched_at) {
  auto json = corvyn::parse_json_strict(
      std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size()));
  if (!json) return invalid(json.error());
  MdsCache cache;
  cache.fetched_at = std::move(fetched_at);
  const Json* entries = nullptr;
  auto read = corvyn::read_record(*json, "RawPayload",
                                  {field("legalHeader", false, cache.legal_header, corvyn::read_text),
                                   field("no", true, cache.no, corvyn::read_u64),
                                   field("nextUpdate", false, cache.next_update, corvyn::read_text),
                                   field("entries", false, entries, [](const Json& v) -> Result<const Json*> {
                                     if (!v.is_array()) return corvyn::make_error(corvyn::invalid_type(v, "a sequence"));
                                     return &v;
                                   })});
  if (!read) return invalid(read.error());
  if (entries) {
    cache.entries.reserve(entries->size());
    for (const auto& element : *entries) {
      auto added = add_entry(cache, element);
      if (!added) return invalid(added.error());
    }
  }
  return cache;
}

}  // namespace corvyn_key_manager_lib::mds
