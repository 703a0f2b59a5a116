#pragma once
// The WebAuthn playground: a registration on the selected key under the playground's own relying party with
// every value of the attestation shown and checked, a sign-in whose signatures are checked against keys the
// page remembered, and the verdict whether the page must ask for the PIN first. Nothing is stored.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "corvyn/result.h"
#include "model/public_key.h"
#include "operations/make_credential.h"
#include "qxv_fido_core/records.h"
#include "qxv_fido_core/requests.h"

typedef struct fido_cbor_info fido_cbor_info_t;

namespace qxv_fido_core::fido {

// Fixed once shipped: the credentials users made in the playground live under it on their keys.
inline constexpr std::string_view PLAYGROUND_RP_ID = "playground.keystead.corvyn.app";
inline constexpr std::string_view PLAYGROUND_RP_NAME = "Corvyn Playground";

struct PlaygroundKeyOptions {
  bool uv = false;
  bool client_pin = false;
  bool rk = false;
  bool always_uv = false;
  bool make_cred_uv_not_rqd = false;
  bool force_pin_change = false;
};

// From the getInfo the open read (null when it failed: every option false).
PlaygroundKeyOptions read_playground_options(const fido_cbor_info_t* info, bool force_pin_change);

// How the user is verified. `trimmed_pin` receives the PIN to use in the PIN mode.
corvyn::Result<UvMode> choose_playground_uv_mode(const PlaygroundKeyOptions& options,
                                                 const std::optional<std::string>& pin,
                                                 std::string_view user_verification, std::string& trimmed_pin);

// 0 discouraged, 1 preferred, 2 required: the rk flag to send, or RK_UNSUPPORTED.
corvyn::Result<bool> check_resident_key_support(int resident_key_code, const PlaygroundKeyOptions& options);

// A failed exchange in the playground's words: the key's status, or a failure text, mapped to the playground
// codes; anything else unchanged. A discoverable sign-in that found nothing becomes PLAYGROUND_NO_PASSKEY.
std::string map_playground_error(const CtapFailure& failure, bool discoverable_sign_in = false);

struct AttestationSummary {
  std::optional<bool> verified;
  std::optional<std::string> subject;
};

// The attestation check. Only formats whose signature covers authData || clientDataHash are checked
// ("packed", "android-key"); for the others `verified` stays unknown.
AttestationSummary summarize_attestation(std::string_view fmt, std::optional<std::int64_t> statement_alg,
                                         std::span<const std::uint8_t> signature, const std::vector<Bytes>& x5c,
                                         const CredentialPublicKey& credential_key,
                                         std::span<const std::uint8_t> signed_data);

// The extension outputs the application names, in the order the key listed them.
std::vector<std::string> list_extension_outputs(const std::vector<std::string>& extension_names);

corvyn::Result<PlaygroundRegisterResult> playground_register(const PlaygroundRegisterRequest& request);
corvyn::Result<PlaygroundAuthenticateResult> playground_authenticate(const PlaygroundAuthenticateRequest& request);
corvyn::Result<bool> playground_pin_needed(const PlaygroundPinCheckRequest& request);

}  // namespace qxv_fido_core::fido
