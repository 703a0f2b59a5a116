/*
 * Collects the model database and clock options while main walks the command line, then turns them
 * into process-wide settings in one step. take_mds_option only stores values in one shared
 * Gathered object. apply_mds_options starts from the built-in settings, overrides what was given
 * and installs the result, so main calls it after the last argument and before the application
 * runs.
 */
#include "mds_options.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <optional>

#include "corvyn/date_time.h"
#include "corvyn/rfc3339.h"
#include "mds/mds_settings.h"

namespace corvyn_test_shell {
namespace {

namespace mds = corvyn_key_manager_lib::mds;

struct Gathered {
  std::optional<std::string> endpoint, anchor_file, signer, ca_file;
  std::optional<corvyn::Instant> wall_clock;
};

Gathered& gathered() {
  static Gathered g;
  return g;
}

// A loopback port nobody listens on: bound once, then released.
int closed_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 9;
  // sin_port is still zero here, so bind lets the kernel choose a free port and getsockname reads
  // back which one. If either fails, the initial value of port is returned.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    port = ntohs(address.sin_port);
  ::close(fd);
  return port;
}

}  // namespace

bool take_mds_option(int argc, char** argv, int& i, std::string& error) {
  const std::string arg = argv[i];
  std::optional<std::string>* target = nullptr;
  auto& g = gathered();
  if (arg == "--mds-endpoint") target = &g.endpoint;
  if (arg == "--mds-anchor") target = &g.anchor_file;
  if (arg == "--mds-signer") target = &g.signer;
  if (arg == "--mds-ca-file") target = &g.ca_file;
  const bool clock = arg == "--wall-clock";
  if (!target && !clock) return false;
  // A recognised option returns true even when its value is missing or bad; main stops on the text
  // in error.
  if (i + 1 >= argc) {
    error = arg + " needs a value";
    return true;
  }
  const std::string value = argv[++i];
  if (clock) {
    g.wall_clock = corvyn::parse_rfc3339(value);
    if (!g.wall_clock) error = "--wall-clock needs an RFC 3339 date-time";
    return true;
  }
  *target = value;
  return true;
}

std::string apply_mds_options() {
  auto& g = gathered();
  auto settings = mds::built_in_mds_settings();
  settings.endpoint = "https://127.0.0.1:" + std::to_string(closed_loopback_port()) + "/";
  if (g.endpoint) {
    // rfind from position 0 is a prefix test. An http URL naming localhost is refused, because
    // only the literal address followed by a colon matches.
    const bool loopback_http = g.endpoint->rfind("http://127.0.0.1:", 0) == 0;
    if (g.endpoint->rfind("https://", 0) != 0 && !loopback_http)
      return "--mds-endpoint takes https, or http only for 127.0.0.1";
    settings.endpoint = *g.endpoint;
    settings.allow_loopback_http = loopback_http;
  }
  if (g.anchor_file) {
    std::ifstream in(*g.anchor_file, std::ios::binary);
    if (!in) return "--mds-anchor: cannot read " + *g.anchor_file;
    // Stream-buffer iterators copy every byte; formatted extraction would skip those that look
    // like white space and damage the certificate.
    settings.trust_anchor.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  if (g.signer) settings.signer_name = *g.signer;
  if (g.ca_file) settings.tls_ca_file = *g.ca_file;
  // An early error return above leaves the installed settings untouched.
  mds::set_mds_settings(std::move(settings));
  if (g.wall_clock) {
    // system_clock may tick more coarsely than a nanosecond, so the cast is explicit and drops the
    // remainder.
    const auto time = std::chrono::system_clock::time_point(std::chrono::seconds(g.wall_clock->seconds)) +
                      std::chrono::duration_cast<std::chrono::system_clock::duration>(
                          std::chrono::nanoseconds(g.wall_clock->nanosecond));
    corvyn::set_process_wall_clock(std::make_shared<corvyn::FixedWallClock>(time));
  }
  return {};
}

}  // namespace corvyn_test_shell
