#pragma once
// libfido2 reserves and zero-fills an array of the size some replies announce before it reads on: the
// relying parties of a credential listing (totalRPs), the credentials of one relying party
// (totalCredentials) and the assertions of a getAssertion (numberOfCredentials). A few bytes claiming
// millions would cost gigabytes, so a count larger than the key can hold is refused before libfido2 reads
// the reply.
#include <cstdint>
#include <optional>
#include <span>

#include "corvyn/result.h"

namespace qxv_fido_core::fido {

// The most any count may announce. Keys hold at most a few thousand discoverable credentials, and at this
// count libfido2's largest array (about 650 bytes a credential) stays under 7 MB.
inline constexpr std::uint64_t kMaxAnnouncedCount = 10'000;

// The limits of one opened key, learnt from the exchanges on it.
class AnnouncedCountLimits {
 public:
  // Checks the successful reply `body` (its CBOR, after the bounds walk) to `request` (the CTAP command
  // byte, then its CBOR parameters): an error text when a count in it is larger than the key can hold. A
  // credential-metadata reply sets the limit of the later listings on this key (existing + remaining
  // discoverable credentials); a getAssertion with an allow list is limited to the list's length.
  corvyn::Result<void> check(std::span<const std::uint8_t> request, std::span<const std::uint8_t> body);

 private:
  std::optional<std::uint64_t> store_capacity_;  // from the metadata reply, when one was read
};

}  // namespace qxv_fido_core::fido
