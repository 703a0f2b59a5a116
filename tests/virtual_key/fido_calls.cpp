/*
 * Turns plain option structs into libfido2 calls and copies the results out into Bytes.
 * make_credential and get_assertion build a request object, run it on the device and hand back the
 * object with libfido2's result code, and the small readers then take their data from it. Both
 * requests use the hash from client_data_hash, which the tests also need to check signatures.
 */
#include "fido_calls.h"

#include "virtual_key/crypto.h"

namespace virtual_key::testing {

// A fixed text, so every call gives the same hash. Assertions use it too, "webauthn.create"
// included, as only the hash reaches the key.
Bytes client_data_hash() { return sha256(as_span("{\"type\":\"webauthn.create\",\"challenge\":\"vk\"}")); }

// The caller owns the returned object and gets it on failure as well, so the code must be checked
// before reading from it.
std::pair<Cred, int> make_credential(fido_dev_t* dev, const MakeCredential& r) {
  Cred cred(fido_cred_new());
  const Bytes cdh = client_data_hash();
  fido_cred_set_type(cred.get(), r.type);
  fido_cred_set_clientdata_hash(cred.get(), cdh.data(), cdh.size());
  fido_cred_set_rp(cred.get(), r.rp_id.c_str(), "Example");
  fido_cred_set_user(cred.get(), r.user_id.data(), r.user_id.size(), r.user_name.c_str(), "Alice A.", nullptr);
  if (r.rk) fido_cred_set_rk(cred.get(), FIDO_OPT_TRUE);
  if (r.hmac_secret) fido_cred_set_extensions(cred.get(), FIDO_EXT_HMAC_SECRET);
  if (r.cred_protect != 0) fido_cred_set_prot(cred.get(), r.cred_protect);
  for (const auto& id : r.exclude) fido_cred_exclude(cred.get(), id.data(), id.size());
  const int result = fido_dev_make_cred(dev, cred.get(), r.pin);
  return {std::move(cred), result};
}

std::pair<Assert, int> get_assertion(fido_dev_t* dev, const GetAssertion& r) {
  Assert a(fido_assert_new());
  const Bytes cdh = client_data_hash();
  fido_assert_set_clientdata_hash(a.get(), cdh.data(), cdh.size());
  fido_assert_set_rp(a.get(), r.rp_id.c_str());
  for (const auto& id : r.allow) fido_assert_allow_cred(a.get(), id.data(), id.size());
  if (r.hmac_salt) {
    fido_assert_set_extensions(a.get(), FIDO_EXT_HMAC_SECRET);
    fido_assert_set_hmac_salt(a.get(), r.hmac_salt->data(), r.hmac_salt->size());
  }
  // Sent only to switch presence off; otherwise the option stays at libfido2's default.
  if (!r.up) fido_assert_set_up(a.get(), FIDO_OPT_FALSE);
  const int result = fido_dev_get_assert(dev, a.get(), r.pin);
  return {std::move(a), result};
}

Bytes cred_id(const fido_cred_t* cred) {
  return Bytes(fido_cred_id_ptr(cred), fido_cred_id_ptr(cred) + fido_cred_id_len(cred));
}

Bytes assert_authdata(const fido_assert_t* a, size_t i) {
  // libfido2 returns this as a CBOR byte string, unlike the raw accessor for credentials. Anything
  // else yields empty Bytes.
  auto wrapped = decode_cbor(std::span(fido_assert_authdata_ptr(a, i), fido_assert_authdata_len(a, i)));
  return wrapped && wrapped->is_bytes() ? wrapped->as_bytes() : Bytes{};
}

Bytes assert_sig(const fido_assert_t* a, size_t i) {
  return Bytes(fido_assert_sig_ptr(a, i), fido_assert_sig_ptr(a, i) + fido_assert_sig_len(a, i));
}

Bytes assert_hmac_secret(const fido_assert_t* a, size_t i) {
  const unsigned char* p = fido_assert_hmac_secret_ptr(a, i);
  return p == nullptr ? Bytes{} : Bytes(p, p + fido_assert_hmac_secret_len(a, i));
}

}  // namespace virtual_key::testing
