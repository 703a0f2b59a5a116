#pragma once
// Asking a key, without a touch, which of many anchor ids it holds. A key takes only so many credential ids in
// one request (getInfo's maxCredentialCountInList, maxCredentialIdLength and maxMsgSize); past them it refuses
// the whole request. A list that fits is sent as one request by its caller; a longer one is split into chunks
// and each chunk is asked with user presence off, which neither needs a touch nor shows the key blinking.
#include <fido.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "corvyn/result.h"
#include "qxv_fido_core/requests.h"
#include "transport/fido_key.h"

namespace qxv_fido_core::fido {

// When a key names no message size.
inline constexpr std::size_t kDefaultMaxMessageSize = 1024;
// What a getAssertion or makeCredential takes besides the ids (relying party, hashes, user, options, PIN
// authentication), generously counted; each id adds its length and its descriptor.
inline constexpr std::size_t kRequestOverhead = 256;
inline constexpr std::size_t kIdDescriptorOverhead = 24;

struct CredentialListLimits {
  std::size_t max_count = 0;      // 0: not announced
  std::size_t max_id_length = 0;  // 0: not announced
  std::size_t max_message_size = kDefaultMaxMessageSize;
};

CredentialListLimits credential_list_limits(const fido_cbor_info_t* info);

struct CredentialChunks {
  std::vector<std::vector<Bytes>> chunks;
  bool skipped = false;  // some id was longer than the key takes

  bool fits_one_request() const { return chunks.size() <= 1 && !skipped; }
};

// The ids in order, cut into chunks that each fit one request; ids longer than the key takes are left out.
CredentialChunks chunk_credential_ids(const std::vector<Bytes>& ids, const CredentialListLimits& limits);

// The error text for a failed probe request (the libfido2 result), as the caller's own request would give it.
using ProbeFailureText = std::function<std::string(int fido_result)>;

// The first id, chunk by chunk, that the key holds under the anchor relying party; none when it holds none.
// A chunk the key refuses as too long (0x15, 0x39) is halved and asked again. On a key that always demands
// user verification the PIN is sent when given (`missing_pin_text` otherwise); any other failure ends the
// probe with `failure_text`.
corvyn::Result<std::optional<Bytes>> probe_anchor_credentials(OpenedFidoKey& key, const std::vector<Bytes>& ids,
                                                              const std::optional<std::string>& pin,
                                                              const std::string& missing_pin_text,
                                                              const ProbeFailureText& failure_text);

// The alwaysUv option of the key's getInfo.
bool info_always_uv(const fido_cbor_info_t* info);

}  // namespace qxv_fido_core::fido
