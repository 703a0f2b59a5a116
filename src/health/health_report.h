#pragma once
// What the application adds to the core's health report: the key's ledger as the core's input, the model's
// status from the local metadata in place of the core's placeholder item, and the overall level again.
#include <optional>
#include <vector>

#include "ledger/key_store.h"
#include "mds/mds_summary.h"
#include "qxv_fido_core/records.h"
#include "qxv_fido_core/requests.h"

namespace corvyn_key_manager_lib::health {

std::vector<qxv_fido_core::HealthLedgerEntry> ledger_entries(const ledger::KeyRecords& records);

// The "mdsStatus" item for the model's summary (none: no usable metadata).
qxv_fido_core::HealthCheckItemDto mds_status_item(const std::optional<mds::MdsSummary>& summary);

// The first "mdsStatus" item replaced (none is added when the core sent none) and the overall level recomputed.
qxv_fido_core::HealthCheckReportDto finish_health_report(qxv_fido_core::HealthCheckReportDto report,
                                                         const std::optional<mds::MdsSummary>& summary);

}  // namespace corvyn_key_manager_lib::health
