#pragma once
// The index of a verified download: the payload's serial number, dates and legal notice, and one entry per
// model that has an AAGUID and a metadata statement.
#include <cstdint>
#include <span>
#include <string>

#include "corvyn/result.h"
#include "mds/mds_records.h"

namespace corvyn_key_manager_lib::mds {

// Fails with "MDS_INVALID: メタデータの形式が正しくありません ({reader's text})" when the payload is not
// JSON or a member it uses has the wrong type.
corvyn::Result<MdsCache> build_mds_index(std::span<const std::uint8_t> payload, std::string fetched_at);

}  // namespace corvyn_key_manager_lib::mds
