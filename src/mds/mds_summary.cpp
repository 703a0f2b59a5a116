/*
 * Condenses a stored model entry into the values shown for a key model. An AAGUID is turned into
 * an index key and looked up in the index; the entry found goes to the summary builder, which
 * scans its status reports separately for certification, security notices and the update flag. The
 * overload taking an app handle loads the index and hands over to the one taking an index. A
 * failed step gives an empty optional, which becomes null in JSON.
 */
#include "mds/mds_summary.h"

#include <algorithm>
#include <array>
#include <utility>

#include "mds/mds_cache.h"

namespace corvyn_key_manager_lib::mds {
namespace {

// Certification statuses by level, lowest first; any other status has no level.
constexpr std::array<std::string_view, 7> kCertificationLevels = {
    "FIDO_CERTIFIED",    "FIDO_CERTIFIED_L1", "FIDO_CERTIFIED_L1plus", "FIDO_CERTIFIED_L2",
    "FIDO_CERTIFIED_L2plus", "FIDO_CERTIFIED_L3", "FIDO_CERTIFIED_L3plus"};

// REVOKED also clears the certification in best_certification, so a revoked model ends up with a
// notice and no certification.
constexpr std::array<std::string_view, 5> kSecurityNoticeStatuses = {
    "REVOKED", "USER_VERIFICATION_BYPASS", "ATTESTATION_KEY_COMPROMISE", "USER_KEY_REMOTE_COMPROMISE",
    "USER_KEY_PHYSICAL_COMPROMISE"};

std::optional<std::size_t> certification_level(std::string_view status) {
  auto found = std::find(kCertificationLevels.begin(), kCertificationLevels.end(), status);
  if (found == kCertificationLevels.end()) return std::nullopt;
  // The array position is the level, so reordering the array changes which certification wins:
  // FIDO_CERTIFIED gives 0, FIDO_CERTIFIED_L2 gives 3.
  return static_cast<std::size_t>(found - kCertificationLevels.begin());
}

bool has_status(const MdsCacheEntry& entry, std::string_view status) {
  return std::any_of(entry.status_reports.begin(), entry.status_reports.end(),
                     [status](const StatusReport& r) { return r.status == status; });
}

// A revoked model has no certification; otherwise the highest level counts, the later report on a tie.
std::optional<std::string> best_certification(const MdsCacheEntry& entry) {
  // Checked over the whole list first, so a certification reported after the revocation does not
  // count either.
  if (has_status(entry, "REVOKED")) return std::nullopt;
  const StatusReport* kept = nullptr;
  std::size_t kept_level = 0;
  for (const auto& report : entry.status_reports) {
    auto level = certification_level(report.status);
    // Levels 3, 1, 3 keep the third report: the second is lower and skipped, and an equal level
    // replaces the one kept.
    if (!level || (kept && *level < kept_level)) continue;
    kept = &report;
    kept_level = *level;
  }
  if (!kept) return std::nullopt;
  return kept->status;
}

}  // namespace

MdsSummary summarize_mds_entry(const MdsCacheEntry& entry) {
  MdsSummary summary;
  summary.description = entry.description;
  summary.friendly_names = entry.friendly_names;
  summary.icon = entry.icon;
  summary.authenticator_version = entry.authenticator_version;
  summary.certification = best_certification(entry);
  // Needs the certification set above: a certified model that also has a NOT_FIDO_CERTIFIED report
  // stays false, while a revoked one with that report becomes true.
  summary.not_certified = !summary.certification && has_status(entry, "NOT_FIDO_CERTIFIED");
  // Notices keep the order of the reports, and repeated statuses are kept too.
  for (const auto& report : entry.status_reports) {
    if (std::find(kSecurityNoticeStatuses.begin(), kSecurityNoticeStatuses.end(), report.status) !=
        kSecurityNoticeStatuses.end()) {
      summary.security_notices.push_back(report);
    }
  }
  summary.update_available = has_status(entry, "UPDATE_AVAILABLE");
  summary.time_of_last_status_change = entry.time_of_last_status_change;
  return summary;
}

std::optional<MdsSummary> evaluate_mds_status(const MdsCache& cache, std::string_view aaguid) {
  auto key = mds_lookup_key(aaguid);
  if (!key) return std::nullopt;
  auto found = cache.entries.find(*key);
  if (found == cache.entries.end()) return std::nullopt;
  return summarize_mds_entry(found->second);
}

std::optional<MdsSummary> evaluate_mds_status(const AppHandle& app, std::string_view aaguid) {
  if (!mds_lookup_key(aaguid)) return std::nullopt;  // no file is read for an AAGUID without a key
  auto cache = load_mds_cache(app);
  if (!cache) return std::nullopt;
  return evaluate_mds_status(*cache, aaguid);
}

Json to_json(const MdsSummary& summary) {
  // Starting from an explicit array makes a model without notices serialize as [] and not as null.
  Json notices = Json::array();
  for (const auto& report : summary.security_notices) notices.push_back(to_json(report));
  return Json{{"description", summary.description},
              {"friendlyNames", friendly_names_to_json(summary.friendly_names)},
              {"icon", corvyn::optional_to_json(summary.icon)},
              {"authenticatorVersion", corvyn::optional_to_json(summary.authenticator_version)},
              {"certification", corvyn::optional_to_json(summary.certification)},
              {"notCertified", summary.not_certified},
              {"securityNotices", std::move(notices)},
              {"updateAvailable", summary.update_available},
              {"timeOfLastStatusChange", corvyn::optional_to_json(summary.time_of_last_status_change)}};
}

Json to_json(const std::optional<MdsSummary>& summary) { return summary ? to_json(*summary) : Json(nullptr); }

}  // namespace corvyn_key_manager_lib::mds
