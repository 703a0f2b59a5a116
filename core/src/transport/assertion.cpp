/*
 * Copies an AssertionRequest into a libfido2 assertion and runs it on the opened device. Each step
 * runs only while `r`, an alias of reply.result, is FIDO_OK, so the first failure skips the rest,
 * the device call included. The reply owns the assertion either way.
 */
#include "transport/assertion.h"

#include <string>

namespace qxv_fido_core::fido {

AssertionReply get_assertion(fido_dev_t* device, const AssertionRequest& request) {
  AssertionReply reply{FidoAssert(fido_assert_new()), FIDO_OK};
  fido_assert_t* assertion = reply.assertion.get();
  int& r = reply.result;
  if (!assertion) r = FIDO_ERR_INTERNAL;
  // libfido2 wants a NUL-terminated string, which a string_view does not promise.
  const std::string rp_id(request.rp_id);
  if (r == FIDO_OK) r = fido_assert_set_rp(assertion, rp_id.c_str());
  if (r == FIDO_OK) r = fido_assert_set_clientdata(assertion, request.challenge.data(), request.challenge.size());
  for (const auto& id : request.allow_list) {
    if (r == FIDO_OK) r = fido_assert_allow_cred(assertion, id.data(), id.size());
  }
  if (r == FIDO_OK && !request.hmac_salt.empty()) {
    r = fido_assert_set_extensions(assertion, FIDO_EXT_HMAC_SECRET);
    if (r == FIDO_OK) r = fido_assert_set_hmac_salt(assertion, request.hmac_salt.data(), request.hmac_salt.size());
  }
  if (r == FIDO_OK) r = fido_assert_set_up(assertion, request.up);
  if (r == FIDO_OK && request.uv != FIDO_OPT_OMIT) r = fido_assert_set_uv(assertion, request.uv);
  if (r == FIDO_OK) r = fido_dev_get_assert(device, assertion, request.pin);
  return reply;
}

}  // namespace qxv_fido_core::fido
