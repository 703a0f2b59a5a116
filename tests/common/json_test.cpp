/*
 * Checks the JSON readers and the order of members in what they return. The strict reader refuses
 * repeated members and says where they are, while the bounded reader accepts them as nlohmann's
 * parser does. Both limit nesting during the parse, so deep input is refused before a document of
 * that depth exists. Results are mostly compared through dump(), which shows the member order
 * along with the values.
 */
#include <gtest/gtest.h>

#include "corvyn/json.h"

#include <fmt/format.h>

#include <string>
#include <vector>

namespace corvyn {
namespace {

TEST(Json, KeepsMemberOrderAndWritesAbsentOptionalsAsNull) {
  Json record;
  record["zeta"] = 1;
  record["alpha"] = optional_to_json(std::optional<std::string>{});
  record["mid"] = optional_to_json(std::optional<int>{7});
  EXPECT_EQ(record.dump(), R"({"zeta":1,"alpha":null,"mid":7})");
}

TEST(JsonStrict, ReadsValidDocumentsKeepingOrder) {
  auto doc = parse_json_strict(R"( {"b": [1, -2, 3.5, true, null, {"x": "\u00e9"}], "a": {"b": {}} } )");
  ASSERT_TRUE(doc.ok()) << doc.error();
  EXPECT_EQ(doc->dump(), R"({"b":[1,-2,3.5,true,null,{"x":"é"}],"a":{"b":{}}})");
  // The same name in different objects is no duplicate.
  auto nested = parse_json_strict(R"([{"id": 1}, {"id": 2, "sub": {"id": 3}}])");
  ASSERT_TRUE(nested.ok()) << nested.error();
  EXPECT_EQ((*nested)[1]["sub"]["id"], 3);
  auto scalar = parse_json_strict("42");
  ASSERT_TRUE(scalar.ok());
  EXPECT_EQ(*scalar, 42);
}

TEST(JsonStrict, RefusesDuplicateMembersSayingWhere) {
  struct Case {
    const char* text;
    const char* error;
  };
  // The position is that of the repeated name's opening quote, with the offset counted from 0 and
  // line and column from 1. In the first text the second "a" starts at offset 7, hence column 8.
  // Names are shown decoded, so q\" appears as q" in the message.
  const Case cases[] = {
      {R"({"a":1,"a":2})", R"(duplicate member "a" at byte offset 7 (line 1, column 8))"},
      {"{\n  \"keys\": [],\n  \"version\": 1,\n  \"keys\": []\n}",
       R"(duplicate member "keys" at byte offset 34 (line 4, column 3))"},
      {R"([0, {"x": {"q\"": 1, "q\"": 2}}])", R"(duplicate member "q"" at byte offset 21 (line 1, column 22))"},
      // An escape that spells the same name is the same member.
      {R"({"id":1,"\u0069d":2})", R"(duplicate member "id" at byte offset 8 (line 1, column 9))"},
  };
  for (const auto& c : cases) {
    auto r = parse_json_strict(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error(), c.error);
  }
}

TEST(JsonStrict, RefusesInvalidJsonWithTheParsersPosition) {
  auto r = parse_json_strict("{\n  \"a\": tru\n}");
  ASSERT_FALSE(r.ok());
  // rfind with start position 0 can match only at the beginning, so this tests the prefix.
  EXPECT_EQ(r.error().rfind("invalid JSON: parse error at line 3, column 0: ", 0), 0u) << r.error();
  EXPECT_NE(r.error().find("invalid literal"), std::string::npos) << r.error();

  const char* bad[] = {"", "{", "[1,]", "{\"a\":1} x", "{'a':1}", "NaN", "[1] [2]", "// c\n1"};
  for (const char* text : bad) {
    auto result = parse_json_strict(text);
    ASSERT_FALSE(result.ok()) << text;
    EXPECT_EQ(result.error().rfind("invalid JSON: ", 0), 0u) << result.error();
  }
}

// Depth 2 gives "[[]]", with the innermost array empty.
std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(JsonBounded, NestingPastTheLimitIsRefusedWhileParsing) {
  struct Case {
    std::string text;
    std::size_t depth;
    bool ok;
  };
  // Objects and arrays both count as levels: {"a":{"b":[1]}} has two objects and one array, so it
  // needs 3. A scalar needs none.
  const std::vector<Case> cases = {
      {nested_arrays(64), 64, true},
      {nested_arrays(65), 64, false},
      {R"({"a":{"b":[1]}})", 3, true},
      {R"({"a":{"b":[1]}})", 2, false},
      {"7", 0, true},
      {nested_arrays(53000), 64, false},  // 106 kB that overflowed the stack when the document was copied
  };
  for (const auto& c : cases) {
    // Shortens the text, since the deepest case would put 106,000 brackets into the trace.
    SCOPED_TRACE(c.text.substr(0, 20) + " depth " + std::to_string(c.depth));
    auto parsed = parse_json_bounded(c.text, c.depth);
    ASSERT_EQ(parsed.ok(), c.ok) << (parsed.ok() ? "" : parsed.error());
    if (!c.ok) {
      // The message names the caller's limit, not the fixed maximum.
      EXPECT_NE(parsed.error().find(fmt::format("nested deeper than {} levels", c.depth)), std::string::npos)
          << parsed.error();
    }
  }
  // With 257 opening brackets the last one, at offset 256, is the first past the limit. Exactly
  // 256 levels still parse, as the final check shows.
  auto strict = parse_json_strict(nested_arrays(kMaxJsonDepth + 1));
  ASSERT_FALSE(strict.ok());
  EXPECT_EQ(strict.error(), "JSON nested deeper than 256 levels at byte offset 256 (line 1, column 257)");
  EXPECT_TRUE(parse_json_strict(nested_arrays(kMaxJsonDepth)).ok());
}

// The bounded reader gives what nlohmann's own parser gives, repeated members included (first place, last
// value), while building objects without ordered_json's linear search per member.
TEST(JsonBounded, ReadsWhatNlohmannReads) {
  for (const char* text : {R"({"b":1,"a":2,"b":3})", R"({"z":{"y":[1,{"x":null,"x":false}],"w":"v"},"a":[]})",
                           R"([1,"two",3.5,true,null,{}])", R"("\u00e9")", R"({"a":1,"b":2,"a":{"c":3},"d":4})"}) {
    SCOPED_TRACE(text);
    auto parsed = parse_json_bounded(text, kMaxJsonDepth);
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    // In the first text "b" keeps its place before "a" but takes the later value 3. Comparing the
    // dumps covers both.
    EXPECT_EQ(parsed->dump(), Json::parse(text).dump());
  }
  for (const char* text : {"", "{", R"({"a":})", "[1,]", "1 2"}) {
    EXPECT_FALSE(parse_json_bounded(text, kMaxJsonDepth).ok()) << text;
  }
}

TEST(JsonBounded, WideObjectsKeepTheirOrderAndFindRepeats) {
  std::string text = "{";
  // Counting down makes the insertion order differ from a sorted one, so a reader that sorts its
  // members would fail on the first key. A linear search per member would need about five billion
  // comparisons for this object.
  for (int i = 100000; i > 0; --i) text += fmt::format("\"m{}\":{},", i, i);
  text += "\"m50000\":0}";
  auto bounded = parse_json_bounded(text, kMaxJsonDepth);
  ASSERT_TRUE(bounded.ok()) << bounded.error();
  // The repeated "m50000" replaces the earlier value and adds no member, so the count stays at
  // 100,000.
  ASSERT_EQ(bounded->size(), 100000u);
  EXPECT_EQ(bounded->begin().key(), "m100000");
  EXPECT_EQ((*bounded)["m50000"], 0);
  auto strict = parse_json_strict(text);
  ASSERT_FALSE(strict.ok());
  EXPECT_NE(strict.error().find(R"(duplicate member "m50000")"), std::string::npos) << strict.error();
}

}  // namespace
}  // namespace corvyn
