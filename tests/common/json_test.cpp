#include <gtest/gtest.h>

#include "corvyn/json.h"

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
  EXPECT_EQ(r.error().rfind("invalid JSON: parse error at line 3, column 0: ", 0), 0u) << r.error();
  EXPECT_NE(r.error().find("invalid literal"), std::string::npos) << r.error();

  const char* bad[] = {"", "{", "[1,]", "{\"a\":1} x", "{'a':1}", "NaN", "[1] [2]", "// c\n1"};
  for (const char* text : bad) {
    auto result = parse_json_strict(text);
    ASSERT_FALSE(result.ok()) << text;
    EXPECT_EQ(result.error().rfind("invalid JSON: ", 0), 0u) << result.error();
  }
}

}  // namespace
}  // namespace corvyn
