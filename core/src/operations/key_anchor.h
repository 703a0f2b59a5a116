#pragma once
// The key anchor: a credential (CTAP2) or key handle (U2F) the application places on a key under its own
// relying party, so the key ledger can recognise the key later by asking which stored id it holds.
#include <optional>
#include <string_view>
#include <vector>

#include "corvyn/result.h"
#include "qxv_fido_core/anchor.h"
#include "qxv_fido_core/service.h"

namespace qxv_fido_core::fido {

using qxv_fido_core::ANCHOR_RP_ID;
inline constexpr std::string_view ANCHOR_RP_NAME = "Corvyn";

// 32 bytes: one fresh random UUID written twice.
corvyn::Result<Bytes> new_anchor_challenge();

corvyn::Result<Bytes> register_key_anchor(const kind::RegisterKeyAnchor& request);
corvyn::Result<Bytes> register_key_anchor_u2f(const std::vector<Bytes>& key_handles);
corvyn::Result<Bytes> identify_key(const std::vector<Bytes>& credential_ids, const std::optional<std::string>& pin);
corvyn::Result<std::optional<Bytes>> identify_key_u2f(const std::vector<Bytes>& key_handles);
// The first handle the key recognises, asked without a touch.
corvyn::Result<std::optional<Bytes>> identify_u2f_silent(const std::vector<Bytes>& key_handles);

}  // namespace qxv_fido_core::fido
