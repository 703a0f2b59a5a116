#pragma once
// The content-security policy of the page: its own code, styles and images only; no remote scripts, no
// frames, no plug-ins, no form posts, no changed base address.
namespace corvyn_key_manager_lib::shell {

inline constexpr const char* kContentSecurityPolicy =
    "default-src 'self' corvyn:; script-src 'self' corvyn:; style-src 'self' corvyn:; "
    "img-src 'self' corvyn: data:; font-src 'self' corvyn: data:; connect-src 'self' corvyn:; "
    "object-src 'none'; frame-src 'none'; base-uri 'none'; form-action 'none'";

}  // namespace corvyn_key_manager_lib::shell
