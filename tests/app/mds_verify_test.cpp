// Verification of model-database downloads: published BLOBs from tests/data/mds and tokens signed by a
// throwaway chain, one row per outcome.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "corvyn/date_time.h"
#include "mds/mds_payload.h"
#include "mds/mds_settings.h"
#include "mds/mds_summary.h"
#include "mds/mds_verify.h"
#include "mds_pki/mds_pki.h"

namespace app_test {
namespace {

namespace mds = corvyn_key_manager_lib::mds;
using Clock = std::chrono::system_clock;
using std::chrono::hours;
using std::chrono::seconds;

// Binary mode keeps the bytes as stored, which the DER files need. A file that cannot be opened
// records a failure with its name but does not stop the test: the caller goes on with an empty
// string.
std::string read_data(const std::string& name) {
  std::ifstream in(std::string(CORVYN_TEST_DATA_DIR) + "/mds/" + name, std::ios::binary);
  EXPECT_TRUE(in.good()) << name;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Each char becomes an unsigned byte of the same bits, so a stored 0x82 arrives as 130 even where
// char is signed.
std::vector<std::uint8_t> read_bytes(const std::string& name) {
  auto text = read_data(name);
  return {text.begin(), text.end()};
}

// Midnight UTC of the given day. A tm counts years from 1900 and months from 0, so utc(2021, 11,
// 15) stores 121, 10 and 15. timegm reads the fields as UTC; mktime would shift the moment by the
// machine's time zone.
Clock::time_point utc(int year, int month, int day) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  return Clock::from_time_t(timegm(&tm));
}

// Folds a result into one string, so that a table row can compare success and failure alike. An
// error is cut down to the text between the parentheses, and one of any other shape comes back
// marked "unexpected text", which matches no row and shows up in the failure output.
std::string reason_of(const corvyn::Result<mds::VerifiedToken>& result) {
  if (result) return "OK";
  const std::string prefix = "MDS_INVALID: メタデータの検証に失敗しました (";
  const auto& text = result.error();
  // rfind with position 0 matches only at the start. It has to stand before back(), which must not
  // be called on an empty string; an empty text already fails the prefix test.
  if (text.rfind(prefix, 0) != 0 || text.back() != ')') return "unexpected text: " + text;
  return text.substr(prefix.size(), text.size() - prefix.size() - 1);
}

// Shared by several causes: wrong signature bytes, a DER-encoded ES256 signature, an algorithm
// that does not fit the key, and an RSA key that is too small. A row with this reason shows that
// the earlier checks passed, not which of these causes applied.
constexpr std::string_view kSignatureReason = "署名が正しくありません";
// One text for both ends of the validity period, a certificate that has expired and one that is
// not valid yet.
constexpr std::string_view kValidityReason = "証明書の有効期間外です";

// The clock is an input of the verification, so the same 2021 blob with the same anchor passes for
// 15 November 2021 and is refused for today.
TEST(MdsVerifyPublished, BlobsFromTheServiceAndItsExamples) {
  const auto r3 = read_bytes("globalsign-root-ca-r3.der");
  const auto fake_root = read_bytes("mds3-conformance-root-fake.der");
  const auto example_root = read_bytes("mds3-example-root-ca.der");
  const std::string blob_2021 = read_data("mds3-blob-2021-no9.jwt");
  // The current service header with a signature that does not belong to it: the chain checks pass, the
  // signature does not.
  const std::string header_2026 = read_data("mds3-blob-2026-no294-header.json");
  // The last part is valid base64url ("sig" becomes "c2ln"), so the token gets past the format
  // check and can fail on the signature itself.
  const std::string token_2026 =
      mds_pki::base64url(header_2026) + "." + mds_pki::base64url(R"({"no":294})") + "." + mds_pki::base64url("sig");
  struct Case {
    std::string name;
    std::string body;
    std::vector<std::uint8_t> anchor;
    // Compared without regard to case: the 2021 blob is accepted for "MDS.FIDOALLIANCE.ORG" here
    // and for the lower-case name in the index test below.
    std::string signer;
    // The two rows with the 2026 header differ only in this value. In December 2026 the reason is
    // the signature, in April 2027 the validity period, so the dates are judged before the
    // signature.
    Clock::time_point now;
    std::string_view reason;
  } cases[] = {
      {"conformance", read_data("mds3-conformance-test-blob-no42.jwt"), fake_root,
       "FAKE Metadata 3 BLOB Signing Signer 4 FAKE", Clock::now(), "OK"},
      {"conformance, other signer", read_data("mds3-conformance-test-blob-no42.jwt"), fake_root,
       "mds.fidoalliance.org", Clock::now(), "署名者が FIDO Alliance の MDS ではありません"},
      {"conformance, R3 anchor", read_data("mds3-conformance-test-blob-no42.jwt"), r3,
       "FAKE Metadata 3 BLOB Signing Signer 4 FAKE", Clock::now(), "信頼できる発行元の証明書ではありません"},
      {"2021 while valid", blob_2021, r3, "MDS.FIDOALLIANCE.ORG", utc(2021, 11, 15), "OK"},
      {"2021 today", blob_2021, r3, "mds.fidoalliance.org", Clock::now(), kValidityReason},
      {"example, raw signature", read_data("mds3-example-blob-raw-signature.jwt"), example_root,
       "EXAMPLE MDS3 SIGNING CERTIFICATE", Clock::now(), "OK"},
      {"example, DER signature", read_data("mds3-example-blob-der-signature.jwt"), example_root,
       "EXAMPLE MDS3 SIGNING CERTIFICATE", Clock::now(), kSignatureReason},
      {"2026 header, wrong signature", token_2026, r3, "mds.fidoalliance.org", utc(2026, 12, 1), kSignatureReason},
      {"2026 header after its leaf expired", token_2026, r3, "mds.fidoalliance.org", utc(2027, 4, 1),
       kValidityReason},
  };
  for (const auto& c : cases) {
    auto result = mds::verify_mds_token(c.body, mds::VerifyContext{c.anchor, c.signer, c.now});
    EXPECT_EQ(reason_of(result), c.reason) << c.name;
  }
}

TEST(MdsVerifyPublished, BuiltInAnchorIsTheRootCommittedInTestData) {
  EXPECT_EQ(mds::built_in_mds_settings().trust_anchor, read_bytes("globalsign-root-ca-r3.der"));
  // The size is pinned on its own, so replacing the built-in anchor and the file together with a
  // certificate of another length still fails here.
  EXPECT_EQ(mds::built_in_mds_settings().trust_anchor.size(), 867u);
}

// The index is built from the payload that verification hands back, never from the raw token, so
// both blobs go through verify_mds_token first.
TEST(MdsVerifyPublished, IndexOfTheConformanceAndThe2021Blobs) {
  auto conformance = mds::verify_mds_token(
      read_data("mds3-conformance-test-blob-no42.jwt"),
      mds::VerifyContext{read_bytes("mds3-conformance-root-fake.der"), "FAKE Metadata 3 BLOB Signing Signer 4 FAKE",
                         Clock::now()});
  // ASSERT rather than EXPECT, because the next line reads the payload, which a failed result does
  // not have.
  ASSERT_TRUE(conformance) << conformance.error();
  auto index = mds::build_mds_index(conformance->payload, "2026-12-17T00:00:00+00:00");
  ASSERT_TRUE(index) << index.error();
  EXPECT_EQ(index->no, 42u);
  EXPECT_EQ(index->entries.size(), 100u);

  // The clock has to lie inside the validity of the 2021 certificates; with today's date this step
  // would end with the validity reason and there would be no payload to index.
  auto real = mds::verify_mds_token(read_data("mds3-blob-2021-no9.jwt"),
                                    mds::VerifyContext{read_bytes("globalsign-root-ca-r3.der"),
                                                       "mds.fidoalliance.org", utc(2021, 11, 15)});
  ASSERT_TRUE(real) << real.error();
  auto real_index = mds::build_mds_index(real->payload, "2021-11-15T00:00:00+00:00");
  ASSERT_TRUE(real_index) << real_index.error();
  EXPECT_EQ(real_index->no, 9u);
  EXPECT_EQ(real_index->next_update, "2021-12-01");
  EXPECT_EQ(real_index->entries.size(), 46u);
  // The lookup may find nothing, so the summary is asserted before its fields are read.
  auto summary = mds::evaluate_mds_status(*real_index, "C5EF55FF-AD9A-4B9F-B580-ADEBAFE026D0");
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->description, "YubiKey 5Ci");
  EXPECT_EQ(summary->certification, "FIDO_CERTIFIED_L1");
  EXPECT_EQ(summary->authenticator_version, 50200u);
}

// Own chains for the reasons the published files do not show.
class MdsVerifyOwnChain : public testing::Test {
 protected:
  // Runs once for the whole suite, so the slow RSA key generation is not repeated per test. The
  // tests share both chains and must treat them as read-only; each takes a const reference.
  static void SetUpTestSuite() {
    chain_ = new mds_pki::TestChain(mds_pki::make_chain());
    mds_pki::ChainOptions rsa;
    rsa.root_key = mds_pki::KeyKind::Rsa4096;
    rsa.leaf_key = mds_pki::KeyKind::Rsa2048;
    rsa_chain_ = new mds_pki::TestChain(mds_pki::make_chain(rsa));
  }
  // The chains are owned by these raw pointers and go only after the last test of the suite. A
  // repeated run assigns new ones in SetUpTestSuite before any test reads them.
  static void TearDownTestSuite() {
    delete chain_;
    delete rsa_chain_;
  }
  static mds_pki::TestChain* chain_;
  static mds_pki::TestChain* rsa_chain_;
};
mds_pki::TestChain* MdsVerifyOwnChain::chain_ = nullptr;
mds_pki::TestChain* MdsVerifyOwnChain::rsa_chain_ = nullptr;

// A signer certificate issued by the chain's intermediate.
mds_pki::Certificate leaf_with(const mds_pki::TestChain& chain, std::function<void(mds_pki::CertSpec&)> change) {
  mds_pki::CertSpec wanted;
  wanted.common_name = "mds.test.example";
  wanted.san_dns = {"mds.test.example"};
  // The change runs after the defaults are set, so a caller can replace or clear them, as cn_only
  // does with the SAN list.
  change(wanted);
  return mds_pki::make_certificate(wanted, &chain.intermediate);
}

// A refused row departs from the good token in one respect, so the reason it gets tells which
// check caught it. When a row is added, everything that is checked earlier has to stay valid, or
// an earlier reason hides the one under test.
TEST_F(MdsVerifyOwnChain, EveryCheckInOrder) {
  const auto& c = *chain_;
  // Read once and used both for the certificate dates and for the verification. With a second
  // reading in the loop, the leaf that ends at `now` could already have expired.
  const auto now = Clock::now();
  const std::string payload = R"({"no":1})";
  const std::string good = mds_pki::sign_payload(c, payload);
  // Puts the leaf first in x5c, then its issuers, and signs with the leaf's own key. The token
  // signature therefore belongs to the leaf, and a bad certificate is caught by a chain check.
  auto token = [&](const mds_pki::Certificate& leaf, std::vector<const mds_pki::Certificate*> rest = {}) {
    std::vector<const mds_pki::Certificate*> x5c{&leaf};
    // An empty list stands for the chain's own intermediate, so this helper cannot build a token
    // that carries the leaf alone.
    if (rest.empty()) rest = {&c.intermediate};
    x5c.insert(x5c.end(), rest.begin(), rest.end());
    return mds_pki::make_token("ES256", x5c, payload, leaf.key.get());
  };
  // Takes the header text as it is, so a row can leave out a member, repeat one or damage x5c,
  // which the list of certificates could not express.
  auto header_token = [&](std::string header) {
    return mds_pki::make_token("ES256", {}, payload, c.leaf.key.get(), mds_pki::SignatureForm::Jws, header);
  };
  // x5c holds standard base64, unlike the three parts of the token, which are base64url.
  const std::string leaf_b64 = mds_pki::base64(c.leaf.der());
  const std::string mid_b64 = mds_pki::base64(c.intermediate.der());

  const auto expired = leaf_with(c, [&](auto& s) { s.not_after = now - seconds(1); });
  // The last moment counts as valid: this leaf is accepted, while the one that ended a second
  // earlier is refused.
  const auto ends_now = leaf_with(c, [&](auto& s) { s.not_after = now; });
  const auto not_yet = leaf_with(c, [&](auto& s) { s.not_before = now + hours(1); });
  // The common name is still the wanted one, set by leaf_with. The refusal shows that it is not
  // consulted once a SAN extension names someone else.
  const auto other_san = leaf_with(c, [](auto& s) { s.san_dns = {"other.test.example"}; });
  const auto cn_only = leaf_with(c, [](auto& s) { s.san_dns.clear(); s.common_name = "MDS.Test.Example"; });
  const auto two_sans = leaf_with(c, [](auto& s) {
    s.san_dns = {"other.test.example"};
    s.two_san_extensions = true;
  });
  // One spec is altered step by step for three issuers, so the order of these lines matters: each
  // make_certificate takes the fields as they stand then. The root signs all three, which leaves
  // their constraints as the only thing wrong with them.
  mds_pki::CertSpec loose_spec;
  loose_spec.common_name = "Not a CA";
  loose_spec.ca_extensions = 1;
  loose_spec.ca = false;
  const auto not_ca = mds_pki::make_certificate(loose_spec, &c.root);
  loose_spec.ca_extensions = 0;
  const auto no_constraints = mds_pki::make_certificate(loose_spec, &c.root);
  loose_spec.ca_extensions = 2;
  // Set to true so that the number of extensions alone is the reason for the refusal.
  loose_spec.ca = true;
  const auto twice_constrained = mds_pki::make_certificate(loose_spec, &c.root);
  // The leaf is signed by the faulty issuer itself, so the signatures in the chain hold and the CA
  // check decides. It has no SAN and relies on its common name.
  auto leaf_under = [&](const mds_pki::Certificate& issuer) {
    mds_pki::CertSpec wanted;
    wanted.common_name = "mds.test.example";
    return mds_pki::make_certificate(wanted, &issuer);
  };
  const auto under_not_ca = leaf_under(not_ca);
  const auto under_no_constraints = leaf_under(no_constraints);
  const auto under_twice = leaf_under(twice_constrained);
  // A complete chain with keys of its own. Its leaf under our intermediate breaks a chain
  // signature; with its own intermediate the chain is consistent but ends at a root that is not
  // the anchor.
  const auto stranger = mds_pki::make_chain();
  // Its chain is in order, but ES256 means P-256, so the refusal comes from the signature step.
  const auto ec_384_leaf = leaf_with(c, [](auto& s) { s.key = mds_pki::KeyKind::P384; });

  // Splits the good token at its dots. For "h.p.s" the loop stores h and p, and the remaining s is
  // added after it, which gives the indexes 0 to 2 used in the rows.
  const auto parts = [&] {
    std::vector<std::string> out;
    std::string rest = good;
    for (auto dot = rest.find('.'); dot != std::string::npos; dot = rest.find('.')) {
      out.push_back(rest.substr(0, dot));
      rest = rest.substr(dot + 1);
    }
    out.push_back(rest);
    return out;
  }();

  struct Case {
    std::string name;
    // In the padded-signature row, an ES256 signature of 64 bytes takes 86 characters, and "=="
    // completes them to 88, a multiple of four.
    std::string body;
    std::string_view reason;
  } cases[] = {
      {"signed by the chain", good, "OK"},
      {"surrounded by white space", " \r\n" + good + "\n", "OK"},
      {"padded signature", parts[0] + "." + parts[1] + "." + parts[2] + "==", "OK"},
      // The signed input is the text as received, padding included.
      {"padded header", parts[0] + "==." + parts[1] + "." + parts[2], kSignatureReason},
      {"two parts", parts[0] + "." + parts[1], "JWT の形式ではありません"},
      {"four parts", good + ".x", "JWT の形式ではありません"},
      {"header with +", "+" + parts[0] + "." + parts[1] + "." + parts[2], "base64url の形式が正しくありません"},
      {"header not JSON", mds_pki::base64url("{") + "." + parts[1] + "." + parts[2], "ヘッダーを解析できません"},
      {"header without alg", header_token(R"({"x5c":[")" + leaf_b64 + R"("]})"), "ヘッダーを解析できません"},
      {"header naming a member twice", header_token(R"({"alg":"ES256","alg":"ES256","x5c":[")" + leaf_b64 + R"("]})"),
       "ヘッダーを解析できません"},
      {"header without x5c", header_token(R"({"alg":"ES256"})"), "証明書チェーンがありません"},
      {"x5c with extra padding", header_token(R"({"alg":"ES256","x5c":[")" + leaf_b64 + R"(="]})"),
       "証明書の形式が正しくありません"},
      {"x5c with a line break", header_token(R"({"alg":"ES256","x5c":[")" + leaf_b64.substr(0, 64) + "\\n" +
                                             leaf_b64.substr(64) + R"("]})"),
       "証明書の形式が正しくありません"},
      {"x5c url-safe", header_token(R"({"alg":"ES256","x5c":["-_-_"]})"), "証明書の形式が正しくありません"},
      {"x5c not a certificate", header_token(R"({"alg":"ES256","x5c":["AAAA"]})"), "証明書を解析できません"},
      {"leaf expired a second ago", token(expired), kValidityReason},
      {"leaf ends now", token(ends_now), "OK"},
      {"leaf not yet valid", token(not_yet), kValidityReason},
      {"issuer says it is no CA", token(under_not_ca, {&not_ca}), "中間証明書が CA ではありません"},
      {"issuer without constraints", token(under_no_constraints, {&no_constraints}), "中間証明書が CA ではありません"},
      {"issuer constrained twice", token(under_twice, {&twice_constrained}), "中間証明書が CA ではありません"},
      {"leaf of another chain", token(stranger.leaf), "証明書チェーンの署名が正しくありません"},
      {"chain of another root", token(stranger.leaf, {&stranger.intermediate}), "信頼できる発行元の証明書ではありません"},
      {"chain ending at the anchor itself", token(c.leaf, {&c.intermediate, &c.root}), "OK"},
      {"names only in another SAN", token(other_san), "署名者が FIDO Alliance の MDS ではありません"},
      {"name in the common name", token(cn_only), "OK"},
      {"two SAN extensions: the common name counts", token(two_sans), "OK"},
      {"alg in lower case", mds_pki::make_token("rs256", {&c.leaf, &c.intermediate}, payload, c.leaf.key.get()),
       "未対応の署名アルゴリズム rs256"},
      {"alg none", mds_pki::make_token("none", {&c.leaf, &c.intermediate}, payload, c.leaf.key.get()),
       "未対応の署名アルゴリズム none"},
      {"ES256 in DER form",
       mds_pki::make_token("ES256", {&c.leaf, &c.intermediate}, payload, c.leaf.key.get(), mds_pki::SignatureForm::Der),
       kSignatureReason},
      {"RS256 claimed for an EC key", mds_pki::make_token("RS256", {&c.leaf, &c.intermediate}, payload, c.leaf.key.get()),
       kSignatureReason},
      {"ES256 with a P-384 key", token(ec_384_leaf), kSignatureReason},
      {"payload changed", parts[0] + "." + mds_pki::base64url(R"({"no":2})") + "." + parts[2], kSignatureReason},
      {"signature with /", parts[0] + "." + parts[1] + "./" + parts[2], "base64url の形式が正しくありません"},
  };
  // Anchor, signer name and clock are the same for each row; only the token changes.
  for (const auto& row : cases) {
    auto result = mds::verify_mds_token(row.body, mds::VerifyContext{c.root.der(), "mds.test.example", now});
    EXPECT_EQ(reason_of(result), row.reason) << row.name;
  }
  // Used with the good token, so the refusal can come only from the anchor.
  auto anchor_garbage = std::vector<std::uint8_t>{0x30, 0x03, 0x02, 0x01};
  EXPECT_EQ(reason_of(mds::verify_mds_token(good, mds::VerifyContext{anchor_garbage, "mds.test.example", now})),
            "トラストアンカーを解析できません");
}

TEST_F(MdsVerifyOwnChain, Rs256WithAnRsa4096Sha384ChainAndKeySizeLimits) {
  const auto& c = *rsa_chain_;
  const auto now = Clock::now();
  const std::string payload = R"({"no":1})";
  EXPECT_EQ(reason_of(mds::verify_mds_token(mds_pki::sign_payload(c, payload),
                                            mds::VerifyContext{c.root.der(), "mds.test.example", now})),
            "OK");
  // The counterpart of RS256 on an EC key above: the chain holds, and the algorithm named in the
  // header does not fit the RSA key of the leaf.
  EXPECT_EQ(reason_of(mds::verify_mds_token(
                mds_pki::make_token("ES256", {&c.leaf, &c.intermediate}, payload, c.leaf.key.get()),
                mds::VerifyContext{c.root.der(), "mds.test.example", now})),
            kSignatureReason);
  // A 1024-bit signer is refused even though its signature holds.
  mds_pki::CertSpec small;
  small.common_name = "mds.test.example";
  // A placeholder key, so that the certificate can be issued; it is swapped for the 1024-bit one
  // below.
  small.key = mds_pki::KeyKind::Rsa2048;
  auto weak_key = std::shared_ptr<EVP_PKEY>(EVP_RSA_gen(1024), mds_pki::PkeyDeleter{});
  auto weak = mds_pki::make_certificate(small, &c.intermediate);
  // Changing the key invalidates the issuer's signature on the certificate, so the signing on the
  // next line has to follow. Without it the chain signature would fail first and the key size
  // would not be reached.
  X509_set_pubkey(weak.cert.get(), weak_key.get());
  X509_sign(weak.cert.get(), c.intermediate.key.get(), EVP_sha384());
  // Signed with weak_key, because weak.key still holds the 2048-bit key that the certificate no
  // longer carries.
  EXPECT_EQ(reason_of(mds::verify_mds_token(mds_pki::make_token("RS256", {&weak, &c.intermediate}, payload, weak_key.get()),
                                            mds::VerifyContext{c.root.der(), "mds.test.example", now})),
            kSignatureReason);
}

// Asks the name check directly, with no token, anchor or clock. A SAN with only an IP address
// still rules out the common name, and a longer name such as "mds.test.example.org" does not match
// by its beginning.
TEST(MdsSigner, SubjectAlternativeNamesBeforeTheCommonName) {
  auto root = mds_pki::make_chain().root;
  struct Case {
    std::string name;
    std::function<void(mds_pki::CertSpec&)> change;
    bool signer;
  } cases[] = {
      {"DNS name, other case", [](auto& s) { s.san_dns = {"Mds.Test.Example"}; }, true},
      {"one of several DNS names", [](auto& s) { s.san_dns = {"a.example", "mds.test.example"}; }, true},
      {"IP only, common name matches", [](auto& s) { s.san_ip = {"127.0.0.1"}; s.common_name = "mds.test.example"; },
       false},
      {"no SAN, common name matches", [](auto& s) { s.common_name = "mds.test.example"; }, true},
      {"no SAN, other common name", [](auto& s) { s.common_name = "mds.test.example.org"; }, false},
  };
  for (const auto& c : cases) {
    // A fresh spec for each row, so the names set by one row do not reach the next.
    mds_pki::CertSpec wanted;
    c.change(wanted);
    auto cert = mds_pki::make_certificate(wanted, &root);
    EXPECT_EQ(mds::is_mds_signer_der(cert.der(), "mds.test.example"), c.signer) << c.name;
  }
}

}  // namespace
}  // namespace app_test
