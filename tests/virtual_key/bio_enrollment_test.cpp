// Fingerprint enrolment on the virtual key through libfido2 (0x09 on the bio profile, 0x40 on the preview
// one): sensor information, enrolment with scripted samples, enumerate, rename, remove, cancel.
#include <fido/bio.h>
#include <gtest/gtest.h>

#include <thread>

#include "fixture.h"
#include "pin_client.h"

namespace virtual_key::testing {
namespace {

class BioEnrollmentTest : public VirtualBusTest {};

// These holders free the libfido2 objects when the scope ends, also when a failed ASSERT leaves
// the test early.
struct Template {
  fido_bio_template_t* p = fido_bio_template_new();
  ~Template() { fido_bio_template_free(&p); }
};
struct Enroll {
  fido_bio_enroll_t* p = fido_bio_enroll_new();
  ~Enroll() { fido_bio_enroll_free(&p); }
};
struct Templates {
  fido_bio_template_array_t* p = fido_bio_template_array_new();
  ~Templates() { fido_bio_template_array_free(&p); }
};

// Runs the whole life of a fingerprint on both profiles, which answer alike but under different
// command bytes.
TEST_F(BioEnrollmentTest, EnrolsWithSeveralSamplesThenListsRenamesAndRemoves) {
  for (const char* profile : {"bio", "preview"}) {
    SCOPED_TRACE(profile);
    auto key = plug(profile);
    fido_dev_t* dev = fido(key);
    ASSERT_NE(dev, nullptr);
    fido_bio_info_t* info = fido_bio_info_new();
    ASSERT_EQ(fido_bio_dev_get_info(dev, info), FIDO_OK);
    EXPECT_EQ(fido_bio_info_type(info), 1) << "touch sensor";
    EXPECT_EQ(fido_bio_info_max_samples(info), 4);
    fido_bio_info_free(&info);

    Templates templates;
    // A sensor without fingerprints answers the listing with an error, not with an empty list.
    EXPECT_EQ(fido_bio_dev_get_template_array(dev, templates.p, kVirtualKeyPin), FIDO_ERR_INVALID_OPTION)
        << "no enrolment yet";

    // A sample that is too fast (status 0x0E here) does not count; good ones do.
    key->queue_bio_samples({0x00, 0x0E, 0x00});
    Template t;
    Enroll e;
    ASSERT_EQ(fido_bio_dev_enroll_begin(dev, t.p, e.p, 5000, kVirtualKeyPin), FIDO_OK);
    // Beginning the enrolment already takes the first queued sample, a good one, so 3 of the 4 are
    // left.
    EXPECT_EQ(fido_bio_enroll_remaining_samples(e.p), 3);
    EXPECT_EQ(fido_bio_template_id_len(t.p), 2u);
    std::vector<std::pair<int, int>> progress;
    while (fido_bio_enroll_remaining_samples(e.p) > 0) {
      ASSERT_EQ(fido_bio_dev_enroll_continue(dev, t.p, e.p, 5000), FIDO_OK);
      progress.emplace_back(fido_bio_enroll_last_status(e.p), fido_bio_enroll_remaining_samples(e.p));
      // Bounds the loop: if the remaining count never reached zero, the test would fail here
      // instead of hanging.
      ASSERT_LT(progress.size(), 10u);
    }
    // The queue held three samples and begin used one. The 0x0E leaves the count at 3 and the last
    // queued 0x00 brings it to 2. The queue is then empty, and the sensor goes on giving good
    // samples down to 0.
    EXPECT_EQ(progress, (std::vector<std::pair<int, int>>{{0x0E, 3}, {0x00, 2}, {0x00, 1}, {0x00, 0}}));
    EXPECT_EQ(key->fingerprint_count(), 1u);

    // This changes the local template alone; the key learns the name from the next call.
    fido_bio_template_set_name(t.p, "right thumb");
    ASSERT_EQ(fido_bio_dev_set_template_name(dev, t.p, kVirtualKeyPin), FIDO_OK);
    ASSERT_EQ(fido_bio_dev_get_template_array(dev, templates.p, kVirtualKeyPin), FIDO_OK);
    ASSERT_EQ(fido_bio_template_array_count(templates.p), 1u);
    EXPECT_STREQ(fido_bio_template_name(fido_bio_template(templates.p, 0)), "right thumb");
    // The refusal has to come from the key's side of the exchange, so any error will do here.
    fido_bio_template_set_name(t.p, "a name much too long for it");
    EXPECT_NE(fido_bio_dev_set_template_name(dev, t.p, kVirtualKeyPin), FIDO_OK);

    ASSERT_EQ(fido_bio_dev_enroll_remove(dev, t.p, kVirtualKeyPin), FIDO_OK);
    EXPECT_EQ(key->fingerprint_count(), 0u);
    // The id is unknown after the first removal, and removing it again is an error, not a silent
    // success.
    EXPECT_EQ(fido_bio_dev_enroll_remove(dev, t.p, kVirtualKeyPin), FIDO_ERR_INVALID_OPTION);

    // The two profiles take the same subcommands under different bytes, and the command log shows
    // which one libfido2 picked.
    const std::uint8_t expected_byte = std::string(profile) == "preview" ? 0x40 : 0x09;
    EXPECT_GT(key->count_commands(expected_byte), 0u);
  }
}

// Two ways for an enrolment to end without a fingerprint: cancelled by the host, or never touched.
TEST_F(BioEnrollmentTest, CancelStopsAnEnrolmentAndAnUntouchedSensorTimesOut) {
  auto key = plug("bio");
  fido_dev_t* dev = fido(key);
  ASSERT_NE(dev, nullptr);
  Template t;
  Enroll e;
  ASSERT_EQ(fido_bio_dev_enroll_begin(dev, t.p, e.p, 5000, kVirtualKeyPin), FIDO_OK);
  ASSERT_EQ(fido_bio_dev_enroll_cancel(dev), FIDO_OK);
  EXPECT_EQ(fido_bio_dev_enroll_continue(dev, t.p, e.p, 5000), FIDO_ERR_INVALID_PARAMETER)
      << "the cancelled enrolment is gone";
  EXPECT_EQ(key->fingerprint_count(), 0u);

  // The script makes the next wait for the user go unanswered, and the 300 ms limit keeps the test
  // short.
  key->queue_user(UserScript::never());
  Template t2;
  Enroll e2;
  EXPECT_EQ(fido_bio_dev_enroll_begin(dev, t2.p, e2.p, 300, kVirtualKeyPin), FIDO_ERR_USER_ACTION_TIMEOUT);
}

// Follows the UV retry counter through one failure and one success: 8, then 7 after the denied
// finger, then 8 again once a good one gives a token.
TEST_F(BioEnrollmentTest, AnEnrolledFingerVerifiesTheUser) {
  Profile profile = *profile_by_name("bio");
  // Changes a copy of the profile, so the key starts with a finger enrolled and the test needs no
  // enrolment of its own.
  profile.initial_fingerprints = 1;
  auto key = plug(profile);
  fido_dev_t* dev = fido(key);
  ASSERT_NE(dev, nullptr);
  int uv_retries = 0;
  ASSERT_EQ(fido_dev_get_uv_retry_count(dev, &uv_retries), FIDO_OK);
  EXPECT_EQ(uv_retries, 8);
  auto raw = client(key);
  auto session = agree(*raw, 2);
  ASSERT_TRUE(session.ok());
  // Asks for a token by built-in user verification: 1 is the protocol, 2 the subcommand, 3 the
  // platform's public key and 9 the permissions.
  Cbor request = Cbor::map({{1, 2}, {2, 6}, {3, session->platform_cose()}, {9, kPermGetAssertion}});
  key->queue_user(UserScript::deny());
  EXPECT_EQ(raw->ctap(0x06, request)->status, kCtapUvInvalid) << "an unknown finger";
  // Subcommand 7 reads the UV retries, which come back under 5. It needs neither a token nor a
  // protocol number.
  EXPECT_EQ(raw->ctap(0x06, Cbor::map({{2, 7}}))->body.find(5)->as_int(), 7);
  // The same request again, now with the default user, since the deny script was used up by the
  // first try.
  auto token = raw->ctap(0x06, request);
  ASSERT_TRUE(token.ok());
  EXPECT_EQ(token->status, 0);
  EXPECT_NE(token->body.find(2), nullptr);
  EXPECT_EQ(raw->ctap(0x06, Cbor::map({{2, 7}}))->body.find(5)->as_int(), 8);
}

}  // namespace
}  // namespace virtual_key::testing
