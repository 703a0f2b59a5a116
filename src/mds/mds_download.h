#pragma once
// The one network access of the program: a GET of the model database over HTTPS through libcurl, with the
// proxy taken from the environment, a capped body and capped headers.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "corvyn/result.h"
#include "mds/mds_settings.h"

namespace corvyn_key_manager_lib::mds {

inline constexpr std::size_t kMaxBlobBytes = 64u * 1024 * 1024;
inline constexpr std::size_t kMaxHeaderBytes = 64u * 1024;
inline constexpr long kMaxRedirects = 10;

// The proxy libcurl is told to use: the first of ALL_PROXY, all_proxy, HTTPS_PROXY, https_proxy,
// HTTP_PROXY, http_proxy that libcurl's URL parser accepts with a host; none when no variable qualifies.
std::optional<std::string> proxy_from_environment();
// The exclusions: NO_PROXY, else no_proxy, else none.
std::string no_proxy_from_environment();

// The body as text (at most kMaxBlobBytes; what follows is not read), or the MDS_RATE_LIMITED /
// MDS_NETWORK texts.
corvyn::Result<std::string> download_mds_blob(const MdsSettings& settings);

}  // namespace corvyn_key_manager_lib::mds
