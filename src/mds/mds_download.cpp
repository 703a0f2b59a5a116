/*
 * Performs one HTTP GET with a libcurl easy handle and turns the outcome into the body text or an
 * error text. The proxy is picked from the environment and passed in explicitly. While the
 * transfer runs, libcurl calls on_header and on_body, which share one Transfer through their user
 * pointer. The flags they leave there decide afterwards whether a write error was just the stop at
 * the cap and which error text applies.
 */
#include "mds/mds_download.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "mds/jws.h"

namespace corvyn_key_manager_lib::mds {
namespace {

struct CurlFree {
  void operator()(CURL* p) const { curl_easy_cleanup(p); }
};
struct CurlUrlFree {
  void operator()(CURLU* p) const { curl_url_cleanup(p); }
};

constexpr std::string_view kRateLimited =
    "MDS_RATE_LIMITED: FIDO Alliance のサーバーが一時的に取得を制限しています。しばらく時間をおいてからお試しください。";

std::string request_failed(std::string_view detail) {
  return fmt::format("MDS_NETWORK: FIDO Alliance のサーバーからメタデータを取得できませんでした ({})", detail);
}
std::string receive_failed(std::string_view detail) {
  return fmt::format("MDS_NETWORK: メタデータの受信中にエラーが発生しました ({})", detail);
}

// The guessed scheme lets a bare "proxyhost:8080" parse, with "proxyhost" as its host. An unset or
// empty variable is turned down before libcurl sees it.
bool is_proxy_address(const char* value) {
  if (!value || !*value) return false;
  std::unique_ptr<CURLU, CurlUrlFree> url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, value, CURLU_GUESS_SCHEME) != CURLUE_OK) return false;
  char* host = nullptr;
  if (curl_url_get(url.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK || !host) return false;
  const bool has_host = *host != '\0';
  curl_free(host);
  return has_host;
}

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
  std::string body;
  bool capped = false;           // the body reached the cap and reading stopped
  std::size_t header_bytes = 0;  // of the response being received
  bool headers_too_big = false;
  bool final_headers_done = false;  // the body that counts has begun
  CURL* curl = nullptr;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t bytes = size * count;
  // The subtraction cannot wrap, because the body never grows past the cap. With 67108860 bytes
  // held and 16 arriving, room is 4: four bytes are kept, capped is set, and the 0 returned makes
  // libcurl end with CURLE_WRITE_ERROR. A body of exactly 67108864 bytes fits and leaves capped
  // false.
  const std::size_t room = kMaxBlobBytes - t.body.size();
  if (bytes > room) {
    t.body.append(data, room);
    t.capped = true;
    return 0;  // stop reading here
  }
  t.body.append(data, bytes);
  return bytes;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t bytes = size * count;
  const std::string_view line(data, bytes);
  if (line.rfind("HTTP/", 0) == 0) t.header_bytes = 0;  // a new response (after a redirect or 100)
  t.header_bytes += bytes;
  if (t.header_bytes > kMaxHeaderBytes) {
    t.headers_too_big = true;
    return 0;
  }
  // The blank line ends one response's headers. With a 302 followed by a 200, only the second sets
  // the flag, since the 302's body is not the one returned.
  if (line == "\r\n" || line == "\n") {
    long code = 0;
    curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &code);
    if (code >= 200 && (code < 300 || code >= 400)) t.final_headers_done = true;
  }
  return bytes;
}

}  // namespace

std::optional<std::string> proxy_from_environment() {
  for (const char* name : {"ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"}) {
    const char* value = std::getenv(name);
    if (is_proxy_address(value)) return std::string(value);
  }
  return std::nullopt;
}

std::string no_proxy_from_environment() {
  for (const char* name : {"NO_PROXY", "no_proxy"}) {
    // Only an unset variable falls through: NO_PROXY set to an empty text still wins over
    // no_proxy.
    if (const char* value = std::getenv(name)) return value;
  }
  return {};
}

corvyn::Result<std::string> download_mds_blob(const MdsSettings& settings) {
  init_curl_once();
  std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
  if (!curl) return corvyn::make_error(request_failed("HTTP クライアントを作成できません"));
  Transfer transfer;
  transfer.curl = curl.get();
  // libcurl keeps the pointers to this buffer and to transfer, so both have to live until
  // curl_easy_perform has returned.
  std::array<char, CURL_ERROR_SIZE> error{};
  const char* protocols = settings.allow_loopback_http ? "http,https" : "https";
  // The proxy variables are read here, in their order, so that libcurl's own environment rules (which
  // differ per scheme) do not apply; an empty proxy text turns libcurl's own lookup off.
  const auto proxy = proxy_from_environment();
  const auto no_proxy = no_proxy_from_environment();

  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, settings.endpoint.c_str());
  // The scheme limit covers the first request and redirects alike, so an https endpoint cannot be
  // redirected to plain http unless allow_loopback_http is set.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, protocols);
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(settings.timeout.count() * 1000));
  curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error.data());
  curl_easy_setopt(c, CURLOPT_PROXY, proxy ? proxy->c_str() : "");
  curl_easy_setopt(c, CURLOPT_NOPROXY, no_proxy.c_str());
  if (!settings.tls_ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, settings.tls_ca_file.c_str());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);

  const CURLcode code = curl_easy_perform(c);
  // on_header also provokes CURLE_WRITE_ERROR when it returns 0, so the code alone does not mean
  // the cap was reached; capped must be set too.
  if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && transfer.capped)) {
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    if (code == CURLE_HTTP_RETURNED_ERROR && status == 429) return corvyn::make_error(std::string(kRateLimited));
    std::string detail = error[0] ? std::string(error.data()) : std::string(curl_easy_strerror(code));
    if (transfer.headers_too_big) detail = fmt::format("response headers exceed {} bytes", kMaxHeaderBytes);
    // on_header marks final headers for 400 and above as well, so HTTP errors are kept out here
    // and reported as a failed request.
    if (transfer.final_headers_done && code != CURLE_HTTP_RETURNED_ERROR)
      return corvyn::make_error(receive_failed(detail));
    return corvyn::make_error(request_failed(detail));
  }
  if (!is_valid_utf8(transfer.body)) return corvyn::make_error(receive_failed("the body is not valid UTF-8"));
  return std::move(transfer.body);
}

}  // namespace corvyn_key_manager_lib::mds
