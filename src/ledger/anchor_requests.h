#pragma once
// How the ledger talks to the connected key about its anchors: the candidate ids of the ledger, the
// registration policy with the anchor request, and the lookup of the record the key belongs to.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvyn/result.h"
#include "ledger/key_store.h"
#include "qxv_fido_core/records.h"
#include "qxv_fido_core/requests.h"

namespace corvyn_key_manager_lib::ledger {

inline constexpr std::string_view kCommandsTarget = "corvyn_key_manager_lib::commands";
inline constexpr std::string_view kAlreadyRegisteredText =
    "ALREADY_REGISTERED: このセキュリティキーは既にキー管理に登録されています。";

// The anchor ids (hexadecimal of either case decoded) of the records of one protocol class, in ledger order;
// an id that is not hexadecimal is left out.
std::vector<qxv_fido_core::Bytes> ledger_credential_ids(const KeyRecords& records, bool u2f);

// The registration policy, then registerKeyAnchor or registerKeyAnchorU2f: the new anchor's id or the error.
corvyn::Result<qxv_fido_core::Bytes> register_anchor_credential(const qxv_fido_core::DeviceInfoDto& info,
                                                                std::vector<qxv_fido_core::Bytes> candidates,
                                                                const std::optional<std::string>& pin,
                                                                bool allow_touch_only);

bool is_already_registered_error(std::string_view error);

// The record of the key's class whose anchor the key holds: the only one without asking the key, otherwise
// the one the key names. None when the key names none or the exchange fails.
std::optional<RegisteredKeyRecord> find_record_for_connected_key(const KeyRecords& records,
                                                                 const std::vector<qxv_fido_core::Bytes>& candidates,
                                                                 bool u2f, const std::optional<std::string>& pin);

// The model's description from the metadata summary when it has one, else the key's product name.
std::string ledger_product_name(const std::optional<std::string>& model_description,
                                const qxv_fido_core::DeviceInfoDto& info);

}  // namespace corvyn_key_manager_lib::ledger
