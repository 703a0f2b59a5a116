// run_health_check: the model's status put into the core's report, the overall level recomputed, and the whole
// command through the dispatcher on a software key with its ledger, metadata and progress events.
#include <gtest/gtest.h>

#include <fstream>

#include "command_fixture.h"
#include "health/health_report.h"
#include "mds/mds_cache.h"
#include "test_hid_bus.h"
#include "transport/statics.h"

namespace app_test {
namespace {

using corvyn_key_manager_lib::health::finish_health_report;
using qxv_fido_core::HealthCheckItemDto;
using qxv_fido_core::HealthCheckReportDto;
using qxv_fido_core::HealthLevel;
namespace mds = corvyn_key_manager_lib::mds;

// Fills only what the level calculation and the codes need; the other members keep their defaults.
HealthCheckItemDto item(std::string id, HealthLevel level, std::string code = "c") {
  HealthCheckItemDto made;
  made.id = std::move(id);
  made.level = level;
  made.code = std::move(code);
  return made;
}

mds::MdsSummary summary(std::vector<std::string> notices, bool update, bool not_certified,
                        std::optional<std::string> certification) {
  mds::MdsSummary s;
  // Only the first member of a notice is filled, and it is the text that later appears in the
  // item's detail.
  for (auto& n : notices) s.security_notices.push_back({n, std::nullopt, std::nullopt, std::nullopt, std::nullopt});
  s.update_available = update;
  s.not_certified = not_certified;
  s.certification = std::move(certification);
  return s;
}

TEST(HealthReportFinish, TheModelsStatusReplacesThePlaceholder) {
  struct Case {
    std::optional<mds::MdsSummary> summary;
    const char* code;
    HealthLevel level;
    std::optional<std::string> detail;
  };
  // The rows fix the precedence. Notices win over a waiting update, an update wins over "not
  // certified", and a certification level is shown only when none of these applies. Several
  // notices are joined with a comma and a blank in their given order.
  const Case cases[] = {
      {std::nullopt, "mdsNotAvailable", HealthLevel::Skipped, std::nullopt},
      {summary({"USER_VERIFICATION_BYPASS", "ATTESTATION_KEY_COMPROMISE"}, true, false, "FIDO_CERTIFIED_L1"),
       "mdsSecurityNotice", HealthLevel::Action, "USER_VERIFICATION_BYPASS, ATTESTATION_KEY_COMPROMISE"},
      {summary({}, true, true, std::nullopt), "mdsUpdateAvailable", HealthLevel::Warn, std::nullopt},
      {summary({}, false, true, std::nullopt), "mdsNotCertified", HealthLevel::Warn, std::nullopt},
      {summary({}, false, false, std::nullopt), "mdsOk", HealthLevel::Ok, std::nullopt},
      {summary({}, false, false, "FIDO_CERTIFIED_L1"), "mdsCertified", HealthLevel::Ok, "FIDO_CERTIFIED_L1"},
  };
  for (const auto& c : cases) {
    HealthCheckReportDto report;
    report.overall = HealthLevel::Action;  // the core's own is overwritten
    report.items = {item("pin", HealthLevel::Ok), item("mdsStatus", HealthLevel::Skipped, "mdsNotAvailable")};
    auto finished = finish_health_report(report, c.summary);
    // The replacement stays at the placeholder's position, so the order of the report does not
    // change.
    const auto& mds_item = finished.items[1];
    EXPECT_EQ(mds_item.code, c.code);
    EXPECT_EQ(mds_item.level, c.level) << c.code;
    EXPECT_EQ(mds_item.detail, c.detail) << c.code;
    EXPECT_FALSE(mds_item.value || mds_item.limit || mds_item.record_id);
    // Skipped does not count, so the first row ends at Ok through the PIN item, although the
    // report came in with Action. Otherwise the higher level wins: Ok and Warn give Warn. std::max
    // relies on Ok standing before Warn and Action in the enumeration.
    EXPECT_EQ(finished.overall, std::max(HealthLevel::Ok, c.level == HealthLevel::Skipped ? HealthLevel::Ok : c.level));
  }
}

TEST(HealthReportFinish, OnlyTheFirstPlaceholderIsReplacedAndNoneIsAdded) {
  HealthCheckReportDto none;
  none.overall = HealthLevel::Skipped;
  // Neither Recommend nor Skipped counts towards the overall level, so it falls back to Ok. The
  // summary's waiting update changes nothing, since there is no placeholder to carry it.
  none.items = {item("pin", HealthLevel::Recommend), item("x", HealthLevel::Skipped)};
  auto finished = finish_health_report(none, summary({}, true, false, std::nullopt));
  ASSERT_EQ(finished.items.size(), 2u);
  EXPECT_EQ(finished.overall, HealthLevel::Ok);  // nothing counts

  HealthCheckReportDto two;
  two.items = {item("mdsStatus", HealthLevel::Skipped, "mdsNotAvailable"), item("mdsStatus", HealthLevel::Skipped, "mdsNotAvailable"),
               item("pin", HealthLevel::Ok), item("ledgerStatus", HealthLevel::Recommend)};
  finished = finish_health_report(two, summary({}, true, false, std::nullopt));
  EXPECT_EQ(finished.items[0].code, "mdsUpdateAvailable");
  EXPECT_EQ(finished.items[1].code, "mdsNotAvailable");
  // The Warn comes from the replaced first item; the second placeholder is still Skipped and the
  // ledger item is only Recommend.
  EXPECT_EQ(finished.overall, HealthLevel::Warn);
}

class HealthCommandTest : public KeyCommandTest {
 protected:
  Answer check(Json args) { return call("run_health_check", std::move(args)); }
  // Returns a reference into the report, so the report has to outlive it. A missing id throws,
  // which ends the test with a failure instead of comparing against an empty value.
  static const Json& item_of(const Json& report, std::string_view id) {
    for (const auto& i : report.at("items")) {
      if (i.at("id") == id) return i;
    }
    throw std::runtime_error("no item");
  }
  // Replaces the ledger file directly, with no check of the text, so that a test can also plant a
  // broken one.
  void write_keys(const std::string& text) {
    std::filesystem::create_directories(shell_->app_data_dir());
    std::ofstream(shell_->app_data_dir() / "keys.json") << text;
  }
};

TEST_F(HealthCommandTest, ReportInOrderWithProgressForwardedAndTheModelsStatus) {
  bus_->plug("fido2-pin");
  auto cache = std::make_shared<mds::MdsCache>();
  mds::MdsCacheEntry entry;
  entry.description = "Corvyn Virtual FIDO2 PIN";
  entry.status_reports.push_back({"FIDO_CERTIFIED_L1", "2024-01-01", std::nullopt, std::nullopt, std::nullopt});
  // The cache is looked up by the AAGUID as 32 lower-case hex digits without dashes. This key must
  // equal what the software key reports, or the item would stay at mdsNotAvailable.
  cache->entries["c07f17105a6e4b119e1a3c22410d0002"] = entry;
  mds::install_mds_cache(app_, cache);

  auto answer = check({{"pin", "123456"}, {"registeredRecordId", nullptr}});
  ASSERT_TRUE(answer.resolved) << answer.value.dump();
  std::vector<std::string> members;
  for (const auto& [k, v] : answer.value.items()) members.push_back(k);
  // Iteration gives the members in the order they were written, so this check fixes their order as
  // well as their names.
  EXPECT_EQ(members, (std::vector<std::string>{"overall", "items", "productName", "aaguid", "checkedAt"}));
  std::vector<std::string> item_members;
  for (const auto& [k, v] : answer.value["items"][0].items()) item_members.push_back(k);
  EXPECT_EQ(item_members, (std::vector<std::string>{"id", "level", "code", "value", "limit", "detail", "recordId"}));
  // Members without a value are present as null, not left out, and the comparison covers the
  // complete item.
  EXPECT_EQ(item_of(answer.value, "mdsStatus"),
            (Json{{"id", "mdsStatus"}, {"level", "ok"}, {"code", "mdsCertified"}, {"value", nullptr}, {"limit", nullptr},
                  {"detail", "FIDO_CERTIFIED_L1"}, {"recordId", nullptr}}));
  EXPECT_EQ(item_of(answer.value, "ledgerStatus").at("code"), "ledgerEmpty");
  // The model's status is ok here, so the warn comes from another item and must survive when the
  // overall level is recomputed.
  EXPECT_EQ(answer.value["overall"], "warn");

  std::vector<std::string> steps;
  for (const auto& e : shell_->emitted()) {
    // Other events may be emitted in between; only the progress steps are collected, and their
    // exact order and number are checked.
    if (e.event == "health-check-progress") steps.push_back(e.payload["step"]);
  }
  EXPECT_EQ(steps, (std::vector<std::string>{"reading", "waitingForRegisterTouch", "waitingForAuthTouch", "verifying"}));
}

TEST_F(HealthCommandTest, TheLedgerIsReadWhenItCanBeAndLeftUntouched) {
  // This test installs no metadata cache, so the model's status stays at the placeholder's code.
  bus_->plug("fido2");
  // No keys.json: an empty ledger.
  auto absent = check(Json::object());
  ASSERT_TRUE(absent.resolved) << absent.value.dump();
  EXPECT_EQ(item_of(absent.value, "ledgerStatus").at("code"), "ledgerEmpty");
  EXPECT_EQ(item_of(absent.value, "mdsStatus").at("code"), "mdsNotAvailable");

  write_keys("{ not json");
  auto corrupt = check(Json::object());
  ASSERT_TRUE(corrupt.resolved) << corrupt.value.dump();
  // A ledger that does not parse counts as empty and does not fail the check. The command only
  // reads, so the broken file must keep its bytes and its place.
  EXPECT_EQ(item_of(corrupt.value, "ledgerStatus").at("code"), "ledgerEmpty");
  std::ifstream in(shell_->app_data_dir() / "keys.json");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "{ not json");

  write_keys(R"({"version":1,"keys":[{"id":"r1","credentialId":"00ff","protocol":"ctap2","rpId":"keys.keystead.corvyn.app",)"
             R"("nickname":"Desk","colorTag":"","memo":"","tags":[],"productName":"X","aaguid":"","registeredAt":"2026-01-01T00:00:00+00:00",)"
             R"("lastConnectedAt":"2026-01-01T00:00:00+00:00"}]})");
  // The id names the one record in the ledger, which turns the item to ledgerRegistered and puts
  // the record's nickname in its detail.
  auto known = check({{"registeredRecordId", "r1"}});
  ASSERT_TRUE(known.resolved) << known.value.dump();
  EXPECT_EQ(item_of(known.value, "ledgerStatus").at("code"), "ledgerRegistered");
  EXPECT_EQ(item_of(known.value, "ledgerStatus").at("detail"), "Desk");
}

}  // namespace
}  // namespace app_test
