#pragma once
// Passkey management: counting, listing and deleting the discoverable credentials on the selected key through
// libfido2's credential management. Each call opens the key, takes its own PIN tokens and drops the key
// (and HID_LOCK) on every exit path.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvyn/result.h"
#include "transport/fido_key.h"
#include "qxv_fido_core/records.h"

namespace qxv_fido_core::fido {

corvyn::Result<PasskeyMetadataDto> get_passkey_metadata(const std::optional<std::string>& pin);
corvyn::Result<std::vector<PasskeyEntryDto>> list_passkeys(const std::optional<std::string>& pin);
// `credential_id_hex` is decoded before the key is opened.
corvyn::Result<void> delete_passkey(std::string_view credential_id_hex, const std::optional<std::string>& pin);

// getCredsMetadata on an opened key with `pin` (sent as given). A key that answers NO_CREDENTIALS holds none:
// both counts are 0.
corvyn::Result<PasskeyMetadataDto> read_passkey_metadata(OpenedFidoKey& key, const std::string& pin);

}  // namespace qxv_fido_core::fido
