#pragma once
// One authenticatorGetAssertion through libfido2 on an opened key: the request every operation builds the same
// way (relying party, challenge, allowed credentials, options, the hmac-secret salt, the PIN), and the assertion
// object the library filled, freed with it.
#include <fido.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "qxv_fido_core/requests.h"

namespace qxv_fido_core::fido {

struct FidoAssertDeleter {
  void operator()(fido_assert_t* assertion) const { fido_assert_free(&assertion); }
};
using FidoAssert = std::unique_ptr<fido_assert_t, FidoAssertDeleter>;

struct AssertionRequest {
  std::string_view rp_id = {};
  std::span<const std::uint8_t> challenge = {};  // the library sends its SHA-256 as the clientDataHash
  std::span<const Bytes> allow_list = {};        // empty: the key offers its discoverable credentials
  fido_opt_t up = FIDO_OPT_TRUE;
  fido_opt_t uv = FIDO_OPT_OMIT;
  std::span<const std::uint8_t> hmac_salt = {};  // not empty: the hmac-secret extension with this salt
  const char* pin = nullptr;
};

struct AssertionReply {
  FidoAssert assertion;  // the assertions the key answered with when `result` is FIDO_OK
  int result = FIDO_OK;
};

AssertionReply get_assertion(fido_dev_t* device, const AssertionRequest& request);

}  // namespace qxv_fido_core::fido
