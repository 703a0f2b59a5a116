// Typed reading of the page's JSON with the reader's texts.
#include "corvyn/json_read.h"

#include <gtest/gtest.h>

namespace corvyn {
namespace {

TEST(JsonRead, InvalidTypeTextsNameWhatWasFound) {
  // "2.0" must stay a floating point number in the text, although its value is whole. Containers
  // are named by kind only, without their content.
  const struct {
    const char* json;
    const char* text;
  } cases[] = {
      {"5", "invalid type: integer `5`, expected a string"},
      {"-3", "invalid type: integer `-3`, expected a string"},
      {"1.5", "invalid type: floating point `1.5`, expected a string"},
      {"2.0", "invalid type: floating point `2.0`, expected a string"},
      {"true", "invalid type: boolean `true`, expected a string"},
      {"null", "invalid type: null, expected a string"},
      {"[1]", "invalid type: sequence, expected a string"},
      {"{}", "invalid type: map, expected a string"},
  };
  for (const auto& c : cases) {
    auto read = read_text(Json::parse(c.json));
    ASSERT_FALSE(read) << c.json;
    EXPECT_EQ(read.error(), c.text);
  }
  // A string is quoted back with its inner quote escaped, so the end of the value stays clear in
  // the message.
  EXPECT_EQ(read_u8(Json::parse("\"a\\\"b\"")).error(), "invalid type: string \"a\\\"b\", expected u8");
}

// A number of the right kind but outside the range is an "invalid value", not an "invalid type".
// 3000000000 passes the i32 maximum of 2147483647, and -1 has no place in either unsigned type.
TEST(JsonRead, IntegersOutsideTheirRangeAreInvalidValues) {
  EXPECT_EQ(*read_u8(Json(255)), 255);
  EXPECT_EQ(read_u8(Json(300)).error(), "invalid value: integer `300`, expected u8");
  EXPECT_EQ(read_u8(Json(-1)).error(), "invalid value: integer `-1`, expected u8");
  EXPECT_EQ(read_u64(Json(-1)).error(), "invalid value: integer `-1`, expected u64");
  EXPECT_EQ(*read_i32(Json(-8)), -8);
  EXPECT_EQ(read_i32(Json(3000000000LL)).error(), "invalid value: integer `3000000000`, expected i32");
}

TEST(JsonRead, RecordsReportTypeErrorsInMemberOrderThenMissingFields) {
  std::string a;
  std::string b;
  std::optional<std::string> c;
  // Builds a new list of readers for each call, tied to the same three variables, so the values
  // read can be checked afterwards.
  auto fields = [&] {
    return std::vector<FieldReader>{field("a", true, a, read_text), field("b", true, b, read_text),
                                    field("c", false, c, read_optional_text)};
  };
  // Members a and b are missing here too, but the wrong type of c is reported first: missing
  // fields are looked for only after the members present have been read.
  EXPECT_EQ(read_record(Json::parse(R"({"c": 1})"), "R", fields()).error(),
            "invalid type: integer `1`, expected a string");
  EXPECT_EQ(read_record(Json::parse(R"({"b": "x"})"), "R", fields()).error(), "missing field `a`");
  EXPECT_EQ(read_record(Json::parse(R"([])"), "R", fields()).error(), "invalid type: sequence, expected struct R");
  // A null leaves the optional member empty, and the unknown member "extra" is ignored.
  ASSERT_TRUE(read_record(Json::parse(R"({"a": "1", "b": "2", "c": null, "extra": 3})"), "R", fields()));
  EXPECT_EQ(a, "1");
  EXPECT_FALSE(c.has_value());
}

}  // namespace
}  // namespace corvyn
