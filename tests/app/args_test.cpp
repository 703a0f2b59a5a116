// A command's arguments: a PIN of the wrong type is refused naming the argument and the type, never the value
// typed; other arguments keep showing theirs.
#include "commands/args.h"

#include <gtest/gtest.h>

#include "qxv_fido_core/requests.h"

namespace corvyn_key_manager_lib::commands {
namespace {

std::string refusal(const std::string& key, const Json& value, bool optional) {
  shell::CommandCall call{"set_pin", Json{{key, value}}, false, {}, {}};
  Args args(call);
  if (optional) {
    auto read = args.optional_text(key);
    return read.ok() ? "" : read.error();
  }
  auto read = args.text(key);
  return read.ok() ? "" : read.error();
}

TEST(Args, APinOfTheWrongTypeIsNeverEchoed) {
  struct Case {
    const char* key;
    Json value;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"pin", 815243, "invalid args `pin` for command `set_pin`: invalid type: integer, expected a string"},
      {"newPin", 8152.43, "invalid args `newPin` for command `set_pin`: invalid type: floating point, expected a string"},
      {"currentPin", true, "invalid args `currentPin` for command `set_pin`: invalid type: boolean, expected a string"},
      {"pin", Json::array({8, 1, 5}), "invalid args `pin` for command `set_pin`: invalid type: sequence, expected a string"},
      // Not a PIN: the value helps the page's developer and stays.
      {"spinner", 815243, "invalid args `spinner` for command `set_pin`: invalid type: integer `815243`, expected a string"},
  };
  for (const auto& c : cases) {
    for (bool optional : {false, true}) {
      SCOPED_TRACE(std::string(c.key) + (optional ? " optional" : " required"));
      EXPECT_EQ(refusal(c.key, c.value, optional), c.error);
    }
  }
  // A PIN inside a record argument.
  auto record = qxv_fido_core::read_playground_authenticate_request(
      Json{{"pin", 815243}, {"allowCredentials", Json::array()}, {"knownCredentials", Json::array()},
           {"userVerification", "preferred"}});
  ASSERT_FALSE(record.ok());
  EXPECT_EQ(record.error().find("815243"), std::string::npos) << record.error();
  EXPECT_NE(record.error().find("invalid type: integer, expected a string"), std::string::npos) << record.error();
}

}  // namespace
}  // namespace corvyn_key_manager_lib::commands
