// Installing a downloaded model database of more than 11 MB (the service's BLOB is 10.6 MB and growing):
// verification, payload reading, index building and both file writes, against the floor of any
// implementation: one EVP_DigestVerify over the signed text plus nlohmann::json::parse of the payload, in
// the same run. The token is made like the service's: conformance entries copied with fresh AAGUIDs, a
// 3-certificate chain with RSA-4096 issuers signing SHA-384, an RSA-2048 signer (RS256).
//
//   mds_update_bench [runs]   prints the medians and the ratio; exits 1 when the ratio exceeds 2.5
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "corvyn/base64.h"
#include "mds/mds_settings.h"
#include "mds/mds_update.h"
#include "mds_pki/mds_pki.h"
#include "shell/shell.h"

namespace {

namespace mds = corvyn_key_manager_lib::mds;
using Clock = std::chrono::steady_clock;

// Compares a complete install of a synthetic token with a bare verify-and-parse of the same data
// and turns the ratio into the exit status. main makes the certificate chain, then the payload,
// then a token signed with the chain's signer key. The settings naming that chain's anchor and
// signer must be in place before the first install. median_ms times both sides with the same
// number of runs. The program exits with 0 within the target, 1 above it and 2 when the token or a
// run fails.
constexpr double kTargetRatio = 2.5;
// Applies to the finished token, base64 included, and not to the JSON payload inside it.
constexpr std::size_t kMinimumBlobBytes = 11u * 1024 * 1024;

// Points the installer at one directory, with the logs inside it; the other methods succeed
// without doing anything.
class DataDirShell : public corvyn_key_manager_lib::shell::Shell {
 public:
  explicit DataDirShell(std::filesystem::path dir) : dir_(std::move(dir)) {}
  corvyn::Result<void> emit(const std::string&, const corvyn::Json&) override { return {}; }
  void request_exit(int) override {}
  std::filesystem::path app_data_dir() const override { return dir_; }
  std::filesystem::path app_log_dir() const override { return dir_ / "logs"; }
  std::vector<std::filesystem::path> uninstall_data_dirs() const override { return {}; }
  corvyn::Result<std::optional<std::filesystem::path>> uninstall_item() const override {
    return std::optional<std::filesystem::path>();
  }
  corvyn::Result<void> move_to_trash(const std::filesystem::path&) override { return {}; }
  corvyn::Result<void> start_script(const std::string&) override { return {}; }

 private:
  std::filesystem::path dir_;
};

// Takes the middle part of the header.payload.signature token and decodes it without checking the
// signature. A payload that does not decode gives an empty string.
std::string conformance_payload() {
  std::ifstream in(std::string(CORVYN_TEST_DATA_DIR) + "/mds/mds3-conformance-test-blob-no42.jwt");
  std::ostringstream text;
  text << in.rdbuf();
  const std::string token = text.str();
  const auto first = token.find('.');
  const auto second = token.find('.', first + 1);
  // The length leaves out both dots: in "aa.bbb.c" they stand at 2 and 6, so three characters are
  // taken from position 3.
  auto bytes = corvyn::base64url_decode(token.substr(first + 1, second - first - 1));
  if (!bytes) return {};
  return std::string(bytes->begin(), bytes->end());
}

std::string fresh_aaguid(std::mt19937_64& random) {
  // 36 characters of the 8-4-4-4-12 form plus the terminating null. The first 16 hex digits come
  // from a, the last 16 from b.
  char text[37];
  const auto a = random(), b = random();
  std::snprintf(text, sizeof text, "%08x-%04x-%04x-%04x-%012llx", static_cast<unsigned>(a >> 32),
                static_cast<unsigned>((a >> 16) & 0xffff), static_cast<unsigned>(a & 0xffff),
                static_cast<unsigned>(b >> 48), static_cast<unsigned long long>(b & 0xffffffffffffULL));
  return text;
}

// The conformance entries copied until the token passes the minimum size.
std::string large_payload() {
  auto source = nlohmann::json::parse(conformance_payload());
  std::vector<nlohmann::json> models;
  // Entries without an AAGUID are left out, because each copy is told apart by a new one.
  for (const auto& entry : source["entries"])
    if (entry.contains("aaguid")) models.push_back(entry);
  nlohmann::json payload = {{"legalHeader", source["legalHeader"]}, {"no", 295}, {"nextUpdate", "2027-01-01"},
                            {"entries", nlohmann::json::array()}};
  // The fixed seed yields the same AAGUIDs every time, so separate runs of the program measure the
  // same payload.
  std::mt19937_64 random(42);
  std::size_t bytes = 0;
  // Base64 turns three bytes into four, so bytes * 4 / 3 estimates the encoded size. With 64 KiB
  // of margin the loop ends once the entries reach 8,699,904 bytes, which encode to 11,599,872.
  for (std::size_t i = 0; bytes * 4 / 3 < kMinimumBlobBytes + 64 * 1024; ++i) {
    auto entry = models[i % models.size()];
    entry["aaguid"] = fresh_aaguid(random);
    // An entry carries its AAGUID in two places, and both must change together to stay consistent.
    entry["metadataStatement"]["aaguid"] = entry["aaguid"];
    // Measured before the entry is moved away in the next step; the extra byte is the comma
    // between entries.
    bytes += entry.dump().size() + 1;
    payload["entries"].push_back(std::move(entry));
  }
  return payload.dump();
}

struct ServiceLikeChain {
  mds_pki::Certificate anchor, cross_signed_root, issuer, signer;
};

// One CA spec is changed step by step, so each certificate inherits what was set before it: the
// root and the issuer both get RSA-4096 keys and SHA-384, while the anchor, made earlier, gets
// neither. Each certificate must exist before the one it issues.
ServiceLikeChain make_service_like_chain() {
  ServiceLikeChain c;
  mds_pki::CertSpec ca;
  ca.ca = true;
  ca.ca_extensions = 1;
  ca.common_name = "Bench Anchor";
  ca.key = mds_pki::KeyKind::Rsa2048;
  c.anchor = mds_pki::make_certificate(ca);
  ca.common_name = "Bench Root R46";
  ca.key = mds_pki::KeyKind::Rsa4096;
  ca.sha384 = true;
  c.cross_signed_root = mds_pki::make_certificate(ca, &c.anchor);
  ca.common_name = "Bench EV TLS CA";
  c.issuer = mds_pki::make_certificate(ca, &c.cross_signed_root);
  // A new spec, so the CA settings do not carry over to the signer.
  mds_pki::CertSpec leaf;
  leaf.common_name = "mds.bench.example";
  // The same name is set as signer_name in main; the two have to match.
  leaf.san_dns = {"mds.bench.example"};
  leaf.key = mds_pki::KeyKind::Rsa2048;
  leaf.sha384 = true;
  c.signer = mds_pki::make_certificate(leaf, &c.issuer);
  return c;
}

template <class Work>
double median_ms(int runs, Work work) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    if (!work()) return -1;
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  // Text that is not a number becomes 0 and is raised to 1, as are negative counts; without an
  // argument there are 7 runs.
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  const auto chain = make_service_like_chain();
  const std::string payload = large_payload();
  const std::string token = mds_pki::make_token(
      "RS256", {&chain.signer, &chain.issuer, &chain.cross_signed_root}, payload, chain.signer.key.get());
  // A JWS signature covers the header and the payload with the dot between them, which is
  // everything before the last dot.
  const std::string signed_input = token.substr(0, token.rfind('.'));
  auto signature = corvyn::base64url_decode(token.substr(token.rfind('.') + 1));
  if (token.size() < kMinimumBlobBytes || !signature) {
    std::fprintf(stderr, "mds_update_bench: the token came out too small (%zu bytes)\n", token.size());
    return 2;
  }

  // Starts from the built-in settings and replaces only the anchor and the signer name, so the
  // remaining settings apply as they are.
  auto settings = mds::built_in_mds_settings();
  settings.trust_anchor = chain.anchor.der();
  settings.signer_name = "mds.bench.example";
  mds::set_mds_settings(settings);
  // The process id keeps two benchmarks running at once out of each other's directories.
  const auto root = std::filesystem::temp_directory_path() / ("corvyn-mds-bench-" + std::to_string(::getpid()));
  int round = 0;
  std::size_t entries = 0;
  const double update = median_ms(runs, [&] {
    // A fresh data directory each run, so every run builds and writes the index.
    const corvyn_key_manager_lib::AppHandle app{std::make_shared<DataDirShell>(root / std::to_string(round++))};
    auto result = mds::install_mds_blob(app, token, std::chrono::system_clock::now());
    // An install that reports no update counts as a failure, since its time would not include the
    // work being measured.
    if (!result || !result->updated) {
      std::fprintf(stderr, "mds_update_bench: %s\n", result ? "not updated" : result.error().c_str());
      return false;
    }
    entries = result->status.entry_count;
    return true;
  });
  const double floor = median_ms(runs, [&] {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // Both calls return 1 only on success, while failures give 0 or a negative value, hence the
    // comparison with 1. The signer's key pair includes the public half needed here.
    const bool verified =
        EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, chain.signer.key.get()) == 1 &&
        EVP_DigestVerify(ctx, signature->data(), signature->size(),
                         reinterpret_cast<const unsigned char*>(signed_input.data()), signed_input.size()) == 1;
    EVP_MD_CTX_free(ctx);
    // The payload is parsed from text that is already decoded, so base64 decoding of the payload
    // weighs on the install side only.
    auto json = nlohmann::json::parse(payload);
    return verified && json.is_object();
  });
  std::error_code ignored;
  // The error_code form does not throw on a filesystem error, so a failed clean-up leaves the
  // result alone. It runs before the check below, so failed runs are cleaned up too.
  std::filesystem::remove_all(root, ignored);
  if (update < 0 || floor < 0) return 2;

  const double ratio = update / floor;
  std::printf("mds_update_bench: token %.1f MB, %zu models, median of %d runs\n", token.size() / 1048576.0, entries,
              runs);
  std::printf("  install (verify + read + index + write both files): %8.1f ms\n", update);
  std::printf("  floor (EVP_DigestVerify + nlohmann::json::parse):     %8.1f ms\n", floor);
  std::printf("  ratio %.2f (target <= %.1f): %s\n", ratio, kTargetRatio, ratio <= kTargetRatio ? "ok" : "OVER");
  // Uses the same comparison as the printed verdict, so the exit status and the text cannot
  // disagree.
  return ratio <= kTargetRatio ? 0 : 1;
}
