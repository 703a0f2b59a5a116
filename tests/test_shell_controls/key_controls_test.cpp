// The browser-test build's controls over the virtual keys, run against a bus of their own.
#include "key_controls.h"

#include <gtest/gtest.h>

#include "virtual_key/ctaphid_test_client.h"

namespace corvyn_test_shell {
namespace {

using virtual_key::CtaphidTestClient;
using virtual_key::VirtualBus;

constexpr std::uint8_t kSelection = 0x0B;  // authenticatorSelection: waits for the user's touch
constexpr std::uint8_t kOperationDenied = 0x27;

// Each test gets its own bus with a single "fido2-pin" key on it. The controls are built over that
// same shared bus, so what a control does can be checked both over CTAPHID with select() and
// directly on key_.
class KeyControls : public ::testing::Test {
 protected:
  void SetUp() override {
    bus_ = std::make_shared<VirtualBus>();
    controls_ = virtual_key_controls(bus_);
    key_ = *bus_->plug("fido2-pin");
  }

  // at() throws for a name that is not in the map, so a misspelt control fails the test even where
  // a refusal is expected.
  corvyn::Result<Json> call(const std::string& name, const Json& body) { return controls_.at(name)(body); }

  // authenticatorSelection on a fresh channel: the status the key answered and the keep-alives before it.
  std::pair<std::uint8_t, int> select() {
    // Every call opens its own connection, and init() has to come before ctap() because it sets up
    // the channel the command travels on.
    auto connection = bus_->open(key_->path());
    EXPECT_TRUE(connection.ok());
    CtaphidTestClient client(std::move(*connection));
    EXPECT_TRUE(client.init().ok());
    auto result = client.ctap(kSelection, std::nullopt, 10'000);
    EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error());
    // 0xFF is neither 0 nor kOperationDenied, so a failed exchange cannot pass for one of the
    // statuses the tests compare with.
    if (!result.ok()) return {0xFF, 0};
    return {result->status, result->keepalives};
  }

  std::shared_ptr<VirtualBus> bus_;
  std::map<std::string, TestControl> controls_;
  std::shared_ptr<virtual_key::VirtualKey> key_;
};

// A script without "once" stays in force until another "user" call replaces it. That is why the
// second deny is seen twice and the touch scripts after it need no reset in between.
TEST_F(KeyControls, UserScriptsSteerTheNextTouchWaitOrEveryOne) {
  ASSERT_TRUE(call("user", {{"script", "deny"}, {"once", true}}).ok());
  EXPECT_EQ(select().first, kOperationDenied);
  EXPECT_EQ(select().first, 0);  // "once": the default user touches again

  ASSERT_TRUE(call("user", {{"script", "deny"}}).ok());
  EXPECT_EQ(select().first, kOperationDenied);
  EXPECT_EQ(select().first, kOperationDenied);

  // The keep-alive count is a lower bound here, while "touch-now" below must answer with none at
  // all.
  ASSERT_TRUE(call("user", {{"script", "touch-after"}, {"keepalives", 3}}).ok());
  auto [status, keepalives] = select();
  EXPECT_EQ(status, 0);
  EXPECT_GE(keepalives, 3);

  ASSERT_TRUE(call("user", {{"script", "touch-now"}}).ok());
  EXPECT_EQ(select(), (std::pair<std::uint8_t, int>{0, 0}));
}

TEST_F(KeyControls, RefuseMalformedBodiesWithoutTouchingTheKey) {
  // The bodies cover missing fields, unknown names, wrong types and values out of range. For
  // example, 256 is one more than a status byte can hold, and the valid 0 beside it must not save
  // the list.
  const std::vector<std::pair<std::string, Json>> cases = {
      {"user", Json::object()},
      {"user", {{"script", "nap"}}},
      {"user", {{"script", "touch-after"}}},
      {"user", {{"script", "touch-after"}, {"keepalives", -1}}},
      {"user", {{"script", "touch-after"}, {"keepalives", 100000}}},
      {"user", {{"script", "deny"}, {"once", "yes"}}},
      {"user", {{"script", "deny"}, {"path", "/dev/hidraw-virtual-99"}}},
      {"bio-samples", Json::object()},
      {"bio-samples", {{"statuses", {0, 256}}}},
      {"bio-samples", {{"statuses", {"good"}}}},
      {"passkeys", Json::object()},
      {"passkeys", {{"count", -2}}},
      {"passkeys", {{"count", 1.5}}},
  };
  for (const auto& [name, body] : cases) {
    EXPECT_FALSE(call(name, body).ok()) << name << " " << body.dump();
  }
  EXPECT_EQ(select().first, 0);  // no refused "user" script took effect
  // Still zero, so the refused "passkeys" bodies stored nothing.
  EXPECT_EQ(key_->resident_credential_count(), 0u);
}

// Seeding adds to what is already stored, and it is all or nothing.
TEST_F(KeyControls, PasskeysAreStoredUpToTheKeysLimit) {
  auto seeded = call("passkeys", {{"count", 3}});
  ASSERT_TRUE(seeded.ok()) << seeded.error();
  EXPECT_EQ((*seeded)["count"], 3);
  EXPECT_EQ(key_->resident_credential_count(), 3u);

  const auto limit = static_cast<std::size_t>(key_->profile().max_resident_credentials);
  // With 3 stored, limit - 2 more would make limit + 1. The request is refused whole and the count
  // stays at 3, whereas limit - 3 more lands exactly on the limit.
  EXPECT_FALSE(call("passkeys", {{"count", limit - 2}}).ok());
  EXPECT_EQ(key_->resident_credential_count(), 3u);
  ASSERT_TRUE(call("passkeys", {{"count", limit - 3}}).ok());
  EXPECT_EQ(key_->resident_credential_count(), limit);
}

TEST_F(KeyControls, PlugBackReturnsTheLastUnpluggedKeyUnderANewPath) {
  EXPECT_FALSE(call("plug-back", Json::object()).ok());  // nothing unplugged yet
  ASSERT_TRUE(call("passkeys", {{"count", 2}}).ok());
  // Copied before the unplug, because the key object reports its new path once it is plugged back.
  const std::string old_path = key_->path();
  ASSERT_TRUE(call("unplug", Json::object()).ok());
  EXPECT_FALSE(key_->plugged());

  auto back = call("plug-back", Json::object());
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_TRUE(key_->plugged());
  EXPECT_NE((*back)["path"].get<std::string>(), old_path);
  EXPECT_EQ((*back)["path"].get<std::string>(), key_->path());
  // The PIN and the two passkeys outlast the unplug: it is the same key object that returns, not a
  // fresh one of the same profile.
  EXPECT_TRUE(key_->pin_set());
  EXPECT_EQ(key_->resident_credential_count(), 2u);
  EXPECT_FALSE(call("plug-back", Json::object()).ok());  // it is plugged in again
}

}  // namespace
}  // namespace corvyn_test_shell
