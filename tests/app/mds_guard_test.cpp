// No test reaches the internet: for this whole test program the model database is requested from a
// loopback port where nothing listens, and a test checks that the service's own host is never asked.
#include <gtest/gtest.h>

#include "app_test_support.h"
#include "mds/mds_settings.h"
#include "mds_loopback.h"

namespace app_test {
namespace {

namespace mds = corvyn_key_manager_lib::mds;

class OfflineMetadataEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    auto settings = mds::built_in_mds_settings();
    settings.endpoint = "https://127.0.0.1:" + std::to_string(closed_loopback_port()) + "/";
    mds::set_mds_settings(settings);
  }
};

[[maybe_unused]] testing::Environment* const kOffline = testing::AddGlobalTestEnvironment(new OfflineMetadataEnvironment);

TEST(MdsGuard, TestsNeverRequestTheProductionHost) {
  const auto endpoint = mds::mds_settings().endpoint;
  EXPECT_EQ(endpoint.find("fidoalliance.org"), std::string::npos) << endpoint;
  EXPECT_EQ(endpoint.rfind("https://127.0.0.1:", 0), 0u) << endpoint;
  // The product itself asks the service's host.
  EXPECT_EQ(mds::built_in_mds_settings().endpoint, "https://mds3.fidoalliance.org/");
  EXPECT_EQ(mds::built_in_mds_settings().signer_name, "mds.fidoalliance.org");

  auto shell = std::make_shared<TestShell>();
  auto answer = invoke(make_app(shell), "update_mds").answer;
  ASSERT_TRUE(answer);
  ASSERT_FALSE(answer->resolved);
  EXPECT_EQ(answer->error().rfind("MDS_NETWORK: FIDO Alliance のサーバーからメタデータを取得できませんでした (", 0), 0u)
      << answer->error();
}

}  // namespace
}  // namespace app_test
