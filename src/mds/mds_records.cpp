/*
 * Converts the records of the index to JSON and back. The to_json overloads nest from cache to
 * entry to report, and the readers mirror them: read_cache calls read_cache_entry for each model,
 * which has read_status_report read its reports. A record reader fills a local record through a
 * list of fields, each giving a name, whether it is required, a target and a reader for the value.
 * An error travels up through the levels, and the partly filled record is dropped.
 */
#include "mds/mds_records.h"

#include "corvyn/json_read.h"

namespace corvyn_key_manager_lib::mds {
namespace {

using corvyn::field;
using corvyn::Result;

// Lifts a reader of T to one of optional<T>, so a field with an optional target can use plain
// readers such as read_text. The function pointer is captured by value, so the result can outlive
// this call; errors pass through unchanged.
template <class T>
auto optional_reader(Result<T> (*reader)(const Json&)) {
  return [reader](const Json& value) -> Result<std::optional<T>> {
    auto read = reader(value);
    if (!read) return corvyn::make_error(read.error());
    return std::optional<T>(std::move(*read));
  };
}

}  // namespace

corvyn::Result<std::map<std::string, std::string>> read_friendly_names(const Json& value) {
  if (!value.is_object()) return corvyn::make_error(corvyn::invalid_type(value, "a map"));
  std::map<std::string, std::string> names;
  // One name that is not text fails the whole map; no partial result is returned.
  for (const auto& [tag, name] : value.items()) {
    auto text = corvyn::read_text(name);
    if (!text) return corvyn::make_error(text.error());
    names[tag] = std::move(*text);
  }
  return names;
}

Json friendly_names_to_json(const std::map<std::string, std::string>& names) {
  Json out = Json::object();
  // The tags come from a std::map, so they are unique and each can be appended as a new member.
  for (const auto& [tag, name] : names) corvyn::append_new_member(out, tag, name);
  return out;
}

Json to_json(const StatusReport& report) {
  // Each inner list starts with a string, so nlohmann's brace form gives an object, not an array.
  // All five names are written even when a value is absent.
  return Json{{"status", report.status},
              {"effectiveDate", corvyn::optional_to_json(report.effective_date)},
              {"authenticatorVersion", corvyn::optional_to_json(report.authenticator_version)},
              {"url", corvyn::optional_to_json(report.url)},
              {"certificationDescriptor", corvyn::optional_to_json(report.certification_descriptor)}};
}

Json to_json(const MdsCacheEntry& entry) {
  Json reports = Json::array();
  for (const auto& report : entry.status_reports) reports.push_back(to_json(report));
  return Json{{"legalHeader", entry.legal_header},
              {"description", entry.description},
              {"friendlyNames", friendly_names_to_json(entry.friendly_names)},
              {"authenticatorVersion", corvyn::optional_to_json(entry.authenticator_version)},
              {"icon", corvyn::optional_to_json(entry.icon)},
              {"statusReports", std::move(reports)},
              {"timeOfLastStatusChange", corvyn::optional_to_json(entry.time_of_last_status_change)}};
}

Json to_json(const MdsCache& cache) {
  Json entries = Json::object();
  // The map is unordered, so the order of the models in the output is not fixed and nothing may
  // rely on it.
  for (const auto& [key, entry] : cache.entries) corvyn::append_new_member(entries, key, to_json(entry));
  return Json{{"legalHeader", cache.legal_header},
              {"no", cache.no},
              {"nextUpdate", cache.next_update},
              {"fetchedAt", cache.fetched_at},
              {"entries", std::move(entries)}};
}

Json to_json(const MdsStatus& status) {
  return Json{{"available", status.available},
              {"no", corvyn::optional_to_json(status.no)},
              {"nextUpdate", corvyn::optional_to_json(status.next_update)},
              {"fetchedAt", corvyn::optional_to_json(status.fetched_at)},
              {"entryCount", status.entry_count},
              {"isStale", status.is_stale},
              {"legalHeader", corvyn::optional_to_json(status.legal_header)}};
}

Result<StatusReport> read_status_report(const Json& value) {
  StatusReport report;
  auto read = corvyn::read_record(
      value, "StatusReport",
      {field("status", true, report.status, corvyn::read_text),
       field("effectiveDate", false, report.effective_date, optional_reader(corvyn::read_text)),
       field("authenticatorVersion", false, report.authenticator_version, optional_reader(corvyn::read_u64)),
       field("url", false, report.url, optional_reader(corvyn::read_text)),
       field("certificationDescriptor", false, report.certification_descriptor,
             optional_reader(corvyn::read_text))});
  if (!read) return corvyn::make_error(read.error());
  return report;
}

Result<MdsCacheEntry> read_cache_entry(const Json& value) {
  MdsCacheEntry entry;
  // legalHeader may be missing although its target is a plain string, which then stays empty.
  // to_json writes every name listed here, so its output has the required ones.
  auto read = corvyn::read_record(
      value, "MdsCacheEntry",
      {field("legalHeader", false, entry.legal_header, corvyn::read_text),
       field("description", true, entry.description, corvyn::read_text),
       field("friendlyNames", true, entry.friendly_names, read_friendly_names),
       field("authenticatorVersion", false, entry.authenticator_version, optional_reader(corvyn::read_u64)),
       field("icon", false, entry.icon, optional_reader(corvyn::read_text)),
       field("statusReports", true, entry.status_reports,
             [](const Json& v) { return corvyn::read_list<StatusReport>(v, read_status_report); }),
       field("timeOfLastStatusChange", false, entry.time_of_last_status_change,
             optional_reader(corvyn::read_text))});
  if (!read) return corvyn::make_error(read.error());
  return entry;
}

Result<MdsCache> read_cache(const Json& value) {
  MdsCache cache;
  // Fills cache.entries through the captured reference instead of returning a map; the bool only
  // gives field() a value to put in entries_read.
  auto read_entries = [&cache](const Json& v) -> Result<bool> {
    if (!v.is_object()) return corvyn::make_error(corvyn::invalid_type(v, "a map"));
    // Sized up front so that the table need not rehash while the entries go in.
    cache.entries.reserve(v.size());
    for (const auto& [key, member] : v.items()) {
      auto entry = read_cache_entry(member);
      if (!entry) return corvyn::make_error(entry.error());
      cache.entries.insert_or_assign(key, std::move(*entry));
    }
    return true;
  };
  bool entries_read = false;
  auto read = corvyn::read_record(value, "MdsCache",
                                  {field("legalHeader", false, cache.legal_header, corvyn::read_text),
                                   field("no", true, cache.no, corvyn::read_u64),
                                   field("nextUpdate", true, cache.next_update, corvyn::read_text),
                                   field("fetchedAt", true, cache.fetched_at, corvyn::read_text),
                                   field("entries", true, entries_read, read_entries)});
  if (!read) return corvyn::make_error(read.error());
  return cache;
}

}  // namespace corvyn_key_manager_lib::mds
