#pragma once
// libfido2 requests used by several virtual-key tests, with owning handles.
#include <fido.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "virtual_key/cbor.h"

// Requests are written with designated initializers; members left out keep their defaults on purpose.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace virtual_key::testing {

struct CredDeleter {
  void operator()(fido_cred_t* c) const { fido_cred_free(&c); }
};
struct AssertDeleter {
  void operator()(fido_assert_t* a) const { fido_assert_free(&a); }
};
using Cred = std::unique_ptr<fido_cred_t, CredDeleter>;
using Assert = std::unique_ptr<fido_assert_t, AssertDeleter>;

struct MakeCredential {
  std::string rp_id = "example.org";
  std::string user_name = "alice";
  Bytes user_id{1, 2, 3, 4};
  int type = COSE_ES256;
  bool rk = false;
  bool hmac_secret = false;
  const char* pin = nullptr;
  std::vector<Bytes> exclude;
  int cred_protect = 0;  // 0: not asked for
};
// The credential and libfido2's result code.
std::pair<Cred, int> make_credential(fido_dev_t* dev, const MakeCredential& request);

struct GetAssertion {
  std::string rp_id = "example.org";
  std::vector<Bytes> allow;
  const char* pin = nullptr;
  std::optional<Bytes> hmac_salt;
  bool up = true;
};
std::pair<Assert, int> get_assertion(fido_dev_t* dev, const GetAssertion& request);

Bytes client_data_hash();
Bytes cred_id(const fido_cred_t* cred);
Bytes assert_authdata(const fido_assert_t* a, size_t i);  // the raw bytes (libfido2 hands them CBOR-wrapped)
Bytes assert_sig(const fido_assert_t* a, size_t i);
Bytes assert_hmac_secret(const fido_assert_t* a, size_t i);

}  // namespace virtual_key::testing
