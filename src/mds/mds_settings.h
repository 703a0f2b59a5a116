#pragma once
// Where the model database comes from and whom it must be signed by. The shipped program uses the
// built-in values; only tests and the browser-test build install others.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace corvyn_key_manager_lib::mds {

struct MdsSettings {
  std::string endpoint;                     // requested with one GET
  std::string signer_name;                  // DNS name the signing certificate must carry
  std::vector<std::uint8_t> trust_anchor;   // DER of the root the chain must end at
  std::string tls_ca_file;                  // PEM bundle for the server's certificate; empty: the system's
  std::chrono::seconds timeout{90};         // the whole request, body included
  bool allow_loopback_http = false;         // plain http to 127.0.0.1 (browser-test build only)
};

MdsSettings built_in_mds_settings();
// The settings in effect for this process.
MdsSettings mds_settings();
void set_mds_settings(MdsSettings settings);

}  // namespace corvyn_key_manager_lib::mds
