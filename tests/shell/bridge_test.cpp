// Calls from the page through the shell: its own commands behind the grants, the rest to the dispatcher.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "fake_shell.h"
#include "shell/bridge.h"

namespace {

using namespace shell_test;

class Bridge : public testing::Test {
 protected:
  // One call from the window "main"; the envelope it was answered with.
  Json call(const std::string& cmd, Json args = Json::object(), const std::string& window = "main") {
    // Goes through the same parsing as a page call, then collects the answers in a local vector.
    // The reply has to arrive before `handle_page_call` returns, and exactly once: a missing or a
    // second answer fails the test.
    auto parsed = app::shell::parse_page_call({{"cmd", cmd}, {"args", std::move(args)}});
    EXPECT_TRUE(parsed.ok());
    std::vector<Json> replies;
    app::shell::handle_page_call(context, *shell, handle, window, std::move(*parsed),
                                 [&](Json reply) { replies.push_back(std::move(reply)); });
    EXPECT_EQ(replies.size(), 1u) << cmd;
    return replies.empty() ? Json() : replies.front();
  }

  // `handle` is built from `shell`, so `shell` must stay declared before it. Both refer to the
  // same fake, which is how a test sets answers and reads back what was asked of it.
  app::AppContext context = app::build_context();
  std::shared_ptr<FakeShell> shell = std::make_shared<FakeShell>();
  app::AppHandle handle{shell};
};

TEST_F(Bridge, AnswersTheApplicationsNameAndVersion) {
  EXPECT_EQ(call("plugin:app|name"), Json::parse(R"({"ok":true,"value":"Corvyn Keystead Manager"})"));
  EXPECT_EQ(call("plugin:app|version"), Json::parse(R"({"ok":true,"value":"1.0.0"})"));
}

TEST_F(Bridge, SaveDialogGivesThePathOrNullAndReadsItsOptions) {
  shell->save_answer = "/home/me/keys.csv";
  EXPECT_EQ(call("plugin:dialog|save",
                 Json::parse(R"({"title":"Save","defaultPath":"keys.csv","filters":[{"name":"CSV","extensions":["csv","txt"]}]})")),
            Json::parse(R"({"ok":true,"value":"/home/me/keys.csv"})"));
  ASSERT_EQ(shell->save_options.size(), 1u);
  EXPECT_EQ(shell->save_options[0].title, "Save");
  EXPECT_EQ(shell->save_options[0].default_path, "keys.csv");
  ASSERT_EQ(shell->save_options[0].filters.size(), 1u);
  EXPECT_EQ(shell->save_options[0].filters[0].name, "CSV");
  EXPECT_EQ(shell->save_options[0].filters[0].extensions, (std::vector<std::string>{"csv", "txt"}));
  // No chosen path stands for a dialog that was dismissed. The page gets a successful null, not an
  // error, and an option it left out reaches the shell as absent rather than as an empty text.
  shell->save_answer.reset();
  EXPECT_EQ(call("plugin:dialog|save"), Json::parse(R"({"ok":true,"value":null})"));
  EXPECT_EQ(shell->save_options.back().title, std::nullopt);
}

TEST_F(Bridge, OpensOnlyGrantedUrlsAndRefusesUngrantedCommands) {
  EXPECT_EQ(call("plugin:opener|open_url", {{"url", "https://example.com"}}), Json::parse(R"({"ok":true,"value":null})"));
  EXPECT_EQ(call("plugin:opener|open_url", {{"url", "file:///etc/passwd"}})["ok"], false);
  // The URL that was just opened from "main" is refused from "second": a grant belongs to a window
  // as well as to a command and its URL.
  EXPECT_EQ(call("plugin:opener|open_url", {{"url", "https://example.com"}}, "second")["ok"], false);
  // Three calls but one entry: the refused ones were stopped before they reached the shell.
  EXPECT_EQ(shell->opened, (std::vector<std::string>{"https://example.com"}));

  EXPECT_EQ(call("plugin:log|log", {{"level", 1}, {"message", "hi"}}),
            Json::parse(R"({"ok":false,"error":"plugin:log|log not allowed on window \"main\""})"));
  EXPECT_EQ(call("plugin:dialog|confirm", {{"message", "sure?"}})["ok"], false);
  EXPECT_EQ(call("plugin:dialog|message", {{"message", "done"}})["ok"], true);
  // The call gave no title, and the recorded message carries the application's name in its place.
  EXPECT_EQ(shell->messages, (std::vector<std::string>{"Corvyn Keystead Manager: done"}));
}

TEST_F(Bridge, RevealsAFileAndPassesOnTheFailure) {
  EXPECT_EQ(call("plugin:opener|reveal_item_in_dir", {{"path", "/tmp/backup.ckb"}})["ok"], true);
  EXPECT_EQ(shell->revealed, (std::vector<std::string>{"/tmp/backup.ckb"}));
  // The call is granted here, but revealing fails, and the error text arrives in the envelope
  // unchanged. Leaving out the path altogether is a failure too.
  EXPECT_EQ(call("plugin:opener|reveal_item_in_dir", {{"path", ""}}),
            Json::parse(R"({"ok":false,"error":"nothing to reveal"})"));
  EXPECT_EQ(call("plugin:opener|reveal_item_in_dir")["ok"], false);
}

// A plain name and a plugin name that nobody handles both end in an error envelope, so the page
// still gets its one answer.
TEST_F(Bridge, UnknownCommandsAreNotFound) {
  EXPECT_EQ(call("no_such_command"), Json::parse(R"({"ok":false,"error":"Command no_such_command not found"})"));
  EXPECT_EQ(call("plugin:nothing|here")["ok"], false);
}

// The command must be a non-empty text and the arguments, when given, an object. Leaving the
// arguments out is allowed and gives an empty object, so handlers need not tell the two apart.
TEST(BridgeCalls, MalformedCallsAreRefused) {
  for (const char* body : {R"([])", R"({})", R"({"cmd":""})", R"({"cmd":5})", R"({"cmd":"x","args":[1]})",
                           R"({"cmd":"x","args":"a"})"}) {
    EXPECT_FALSE(app::shell::parse_page_call(Json::parse(body)).ok()) << body;
  }
  auto call = app::shell::parse_page_call(Json::parse(R"({"cmd":"get_device_status"})"));
  ASSERT_TRUE(call.ok());
  EXPECT_EQ(call->args, Json::object());
}

// The call as the page sends it: deep nesting and oversize texts are refused with their reason (the deep one
// used to overflow the stack when the parsed body was copied), wide objects are read whole.
TEST(BridgeCalls, CallTextsAreBoundedBeforeTheyAreHandled) {
  const std::string deep = R"({"cmd":"x","args":{"a":)" + std::string(53000, '[') + std::string(53000, ']') + "}}";
  auto refused = app::shell::read_page_call(deep);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().find("nested deeper than 64 levels"), std::string::npos) << refused.error();

  std::string oversized(app::shell::kMaxPageCallBytes + 1, ' ');
  // The text written is exactly 12 characters, so the whole stays one byte over the limit. What
  // follows is only spaces, which JSON allows, so the length is the sole reason to refuse it.
  oversized.replace(0, 12, R"({"cmd":"x"} )");
  auto too_big = app::shell::read_page_call(oversized);
  ASSERT_FALSE(too_big.ok());
  EXPECT_EQ(too_big.error(), "the call is 50331649 bytes, more than the 50331648 bytes a call may have");

  // The largest file save_binary_file takes, one byte more, and its path: within the limit, so that the
  // command itself can say the file is too large.
  const std::string base64((33554432 + 1 + 2) / 3 * 4, 'A');
  // The numbers: 33554433 bytes make 11184811 groups of three, or 44739244 base64 characters,
  // which leaves more than 5 million bytes below the limit of 50331648 for the path and the JSON
  // around them.
  auto largest = app::shell::read_page_call(R"({"cmd":"save_binary_file","args":{"path":"/tmp/x","data":")" + base64 +
                                            R"("}})");
  ASSERT_TRUE(largest.ok()) << largest.error();
  // Taken by reference, so that some 44 million characters are not copied just to be counted.
  EXPECT_EQ(largest->args["data"].get_ref<const std::string&>().size(), base64.size());

  // Wide but flat: 100000 members add no depth, so the nesting limit must not count them.
  std::string wide = R"({"cmd":"x","args":{)";
  for (int i = 0; i < 100000; ++i) wide += fmt::format("{}\"k{}\":{}", i ? "," : "", i, i);
  auto read = app::shell::read_page_call(wide + "}}");
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read->name, "x");
  EXPECT_EQ(read->args.size(), 100000u);
  // `k99999` is last both in the order written and in alphabetical order, so this holds whichever
  // way the object keeps its members.
  EXPECT_EQ(read->args.back(), 99999);

  // `rfind` with position 0 matches only at the start: the text must begin this way, while the
  // parser's own detail after it is left open.
  EXPECT_EQ(app::shell::read_page_call("{").error().rfind("the call is not readable JSON: invalid JSON", 0), 0u);
}

}  // namespace
