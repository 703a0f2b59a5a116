#pragma once
// Test-shell options of the model database and the wall clock:
//   --mds-endpoint URL     where update_mds downloads from (http only for 127.0.0.1)
//   --mds-anchor DER       the root certificate the download's chain must end at
//   --mds-signer NAME      the name the signing certificate must carry
//   --mds-ca-file PEM      the CA of an HTTPS endpoint
//   --wall-clock RFC3339   a fixed wall clock
// Without --mds-endpoint the download goes to a loopback port where nothing listens, never to the service.
#include <string>

namespace corvyn_test_shell {

// Consumes argv[i] (and its value) when it is one of the options above; false when it is not. A bad value
// sets `error`.
bool take_mds_option(int argc, char** argv, int& i, std::string& error);
// Installs the settings gathered so far; an error text when they cannot be used.
std::string apply_mds_options();

}  // namespace corvyn_test_shell
