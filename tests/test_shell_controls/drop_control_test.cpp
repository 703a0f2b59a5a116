// The test shell's drop control: what it hands the page, and what it refuses.
#include <gtest/gtest.h>

#include "drop_control.h"

namespace corvyn_test_shell {
namespace {

TEST(DropControl, EmitsTheDragDropEventWithItsKindAndPaths) {
  std::vector<std::pair<std::string, Json>> sent;
  auto controls = drop_controls([&](const std::string& event, const Json& payload) -> corvyn::Result<void> {
    sent.emplace_back(event, payload);
    return {};
  });
  auto& drop = controls.at("drop");

  // The first body has no type and the second no paths, which covers both defaults: the kind
  // "drop" and an empty list.
  ASSERT_TRUE(drop(Json{{"paths", {"/tmp/a.jwt", "/tmp/b.txt"}}}).ok());
  ASSERT_TRUE(drop(Json{{"type", "enter"}}).ok());
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].first, "corvyn:drag-drop");
  EXPECT_EQ(sent[0].second.dump(), R"({"type":"drop","paths":["/tmp/a.jwt","/tmp/b.txt"]})");
  EXPECT_EQ(sent[1].second.dump(), R"({"type":"enter","paths":[]})");

  // In turn: an unknown kind, paths as plain text, a path that is a number, and a kind that is not
  // text.
  for (const Json& bad : {Json{{"type", "hover"}}, Json{{"paths", "/tmp/a"}}, Json{{"paths", {1}}},
                          Json{{"type", 3}}}) {
    EXPECT_FALSE(drop(bad).ok()) << bad.dump();
  }
  // Still two events, so no refused body reached the page.
  EXPECT_EQ(sent.size(), 2u);

  auto failing = drop_controls([](const std::string&, const Json&) -> corvyn::Result<void> {
    return corvyn::make_error("the shell is not running yet");
  });
  // An empty list is valid input, so the error can only come from the emitter, and its text must
  // pass through unchanged.
  auto refused = failing.at("drop")(Json{{"paths", Json::array()}});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "the shell is not running yet");
}

}  // namespace
}  // namespace corvyn_test_shell
