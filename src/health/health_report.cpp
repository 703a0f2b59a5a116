/*
 * Converts ledger records into the core's input and completes the report that comes back. The
 * metadata summary becomes a single status item, which takes the place of the matching item in the
 * report. Only then is the overall level computed, so that it reflects the new item.
 */
#include "health/health_report.h"

namespace corvyn_key_manager_lib::health {

using qxv_fido_core::HealthCheckItemDto;
using qxv_fido_core::HealthLevel;

std::vector<qxv_fido_core::HealthLedgerEntry> ledger_entries(const ledger::KeyRecords& records) {
  std::vector<qxv_fido_core::HealthLedgerEntry> entries;
  entries.reserve(records.size());
  // Filled by position, so the order here must follow the entry's member order.
  for (const auto& r : records) entries.push_back({r.id, r.credential_id, r.protocol, r.nickname, r.aaguid});
  return entries;
}

// The first matching case wins: a model with both a security notice and an available update
// reports only the notice, at level Action.
HealthCheckItemDto mds_status_item(const std::optional<mds::MdsSummary>& summary) {
  HealthCheckItemDto item;
  item.id = "mdsStatus";
  if (!summary) {
    item.level = HealthLevel::Skipped;
    item.code = "mdsNotAvailable";
  } else if (!summary->security_notices.empty()) {
    item.level = HealthLevel::Action;
    item.code = "mdsSecurityNotice";
    std::string statuses;
    for (const auto& notice : summary->security_notices) {
      if (!statuses.empty()) statuses += ", ";
      statuses += notice.status;
    }
    item.detail = statuses;
  } else if (summary->update_available) {
    item.level = HealthLevel::Warn;
    item.code = "mdsUpdateAvailable";
  } else if (summary->not_certified) {
    item.level = HealthLevel::Warn;
    item.code = "mdsNotCertified";
  } else if (!summary->certification) {
    item.level = HealthLevel::Ok;
    item.code = "mdsOk";
  } else {
    item.level = HealthLevel::Ok;
    item.code = "mdsCertified";
    item.detail = summary->certification;
  }
  return item;
}

qxv_fido_core::HealthCheckReportDto finish_health_report(qxv_fido_core::HealthCheckReportDto report,
                                                         const std::optional<mds::MdsSummary>& summary) {
  for (auto& item : report.items) {
    if (item.id == "mdsStatus") {
      item = mds_status_item(summary);
      break;
    }
  }
  HealthLevel overall = HealthLevel::Ok;
  for (const auto& item : report.items) {
    // Other levels, such as Skipped, never raise the result. The comparison relies on the enum
    // ordering Ok, Warn, Action: Ok, Skipped and Warn give Warn, and a report with no counting
    // item gives Ok.
    const bool counts = item.level == HealthLevel::Ok || item.level == HealthLevel::Warn || item.level == HealthLevel::Action;
    if (counts && item.level > overall) overall = item.level;
  }
  report.overall = overall;
  return report;
}

}  // namespace corvyn_key_manager_lib::health
