// The save rules of the ledger template, the rules of one custom value, and the check of a record's values.
#include <gtest/gtest.h>

#include "ledger/template_rules.h"

namespace app_test {
namespace {

namespace ledger = corvyn_key_manager_lib::ledger;
using corvyn::Json;
using ledger::CustomFieldDef;
using ledger::CustomFieldType;

// Builds the smallest usable definition: only id, label and kind are set, so the other members
// keep their defaults and each test changes just the ones its rule depends on.
CustomFieldDef field(std::string id, std::string label, CustomFieldType type) {
  CustomFieldDef f;
  f.id = std::move(id);
  f.label = std::move(label);
  f.field_type = type;
  return f;
}

// Folds both outcomes of a save into one string: the error text when the save is refused, an empty
// string when it succeeds. A row that expects "" therefore means "saved". The request goes in with
// version 0 and no update time, and the "now" stamp is not looked at here.
std::string save_error(const ledger::LedgerTemplate& stored, std::vector<CustomFieldDef> fields) {
  auto saved = ledger::validate_ledger_template(stored, {0, std::nullopt, std::move(fields)}, "now");
  return saved ? std::string() : saved.error();
}

// Each row is a complete request against the same stored template, whose one field is a Date with
// the id "kept". Most rows leave that field out, and the rows that expect "" show that leaving it
// out is no reason for a refusal.
TEST(LedgerTemplateRules, RefusalsOfASave) {
  ledger::LedgerTemplate stored;
  stored.fields.push_back(field("kept", "Kept", CustomFieldType::Date));
  // Takes the field by value, so a row changes its own copy and the shared text and number
  // definitions below stay as they are for the next row.
  auto with = [](CustomFieldDef f, auto change) {
    change(f);
    return f;
  };
  struct Case {
    std::string name;
    std::vector<CustomFieldDef> fields;
    std::string error;  // empty: saved
  };
  const auto text = field("t", "Text", CustomFieldType::Text);
  const auto number = field("n", "Number", CustomFieldType::Number);
  // Some rows also fix the order of the checks. The 51 fields all share the id "t", yet the count
  // error is expected, so the limit of 50 is tested before repeated ids, and archived fields count
  // towards it. Repeated labels are compared after trimming and Unicode lower-casing, but an
  // archived field does not clash. The kind of a stored field stays fixed even when the request
  // archives it.
  const std::vector<Case> cases = {
      {"51 fields, all archived", std::vector<CustomFieldDef>(51, with(text, [](auto& f) { f.archived = true; })),
       "TEMPLATE_INVALID: 追加項目は 50 個までです。"},
      {"id of blanks", {with(text, [](auto& f) { f.id = "   "; })}, "TEMPLATE_INVALID: 項目 ID がありません。"},
      {"id with ideographic space only", {with(text, [](auto& f) { f.id = "\u3000"; })}, "TEMPLATE_INVALID: 項目 ID がありません。"},
      {"same id twice", {text, with(text, [](auto& f) { f.label = "Other"; })}, "TEMPLATE_INVALID: 項目 ID が重複しています。"},
      {"label of blanks", {with(text, [](auto& f) { f.label = " \t"; })}, "TEMPLATE_INVALID: 項目名を入力してください。"},
      {"label of 65 characters", {with(text, [](auto& f) { f.label = std::string(65, 'x'); })},
       "TEMPLATE_INVALID: 項目名は 64 文字までです。"},
      {"label of 64 kanji", {with(text, [](auto& f) {
         // The copy still holds "Text", so it must be emptied first or the label would have 68
         // characters. 64 kanji take 192 bytes in UTF-8 and are accepted, which shows that the
         // limit counts characters, not bytes.
         f.label.clear();
         for (int i = 0; i < 64; ++i) f.label += "漢";
       })},
       ""},
      {"label of 65 kanji", {with(text, [](auto& f) {
         // One kanji more gives 65 characters and the same refusal as 65 ASCII letters.
         f.label.clear();
         for (int i = 0; i < 65; ++i) f.label += "漢";
       })},
       "TEMPLATE_INVALID: 項目名は 64 文字までです。"},
      {"Owner and owner", {field("a", "Owner", CustomFieldType::Text), field("b", "owner ", CustomFieldType::Text)},
       "TEMPLATE_INVALID: 項目名「owner」が重複しています。"},
      {"labels equal in Unicode lower case", {field("a", "ÄRGER", CustomFieldType::Text), field("b", "ärger", CustomFieldType::Text)},
       "TEMPLATE_INVALID: 項目名「ärger」が重複しています。"},
      {"Greek capitals", {field("a", "ΣΟΦΙΑ", CustomFieldType::Text), field("b", "σοφια", CustomFieldType::Text)},
       "TEMPLATE_INVALID: 項目名「σοφια」が重複しています。"},
      {"Owner and owner, one archived",
       {field("a", "Owner", CustomFieldType::Text), with(field("b", "owner", CustomFieldType::Text), [](auto& f) { f.archived = true; })},
       ""},
      {"stored field of another kind, archived in the request",
       {with(field("kept", "Kept", CustomFieldType::Text), [](auto& f) { f.archived = true; })},
       "TEMPLATE_INVALID: 項目「Kept」の種類は変更できません。"},
      {"select without options", {with(field("s", "Pick", CustomFieldType::Select), [](auto& f) { f.options = {" ", ""}; })},
       "TEMPLATE_INVALID: 項目「Pick」の選択肢を 1 つ以上入力してください。"},
      {"select with 101 options", {with(field("s", "Pick", CustomFieldType::Select), [](auto& f) {
         // The options "0" to "100" are all different, so dropping repeated ones cannot bring the
         // 101 back to the limit of 100.
         for (int i = 0; i < 101; ++i) f.options.push_back(std::to_string(i));
       })},
       "TEMPLATE_INVALID: 選択肢は 100 個までです。"},
      {"maxLength 2000", {with(text, [](auto& f) { f.max_length = 2000; })}, ""},
      {"maxLength 2001", {with(text, [](auto& f) { f.max_length = 2001; })},
       "TEMPLATE_INVALID: 項目「Text」の最大文字数は 1〜2000 の範囲で指定してください。"},
      {"maxLength 0", {with(text, [](auto& f) { f.max_length = 0; })},
       "TEMPLATE_INVALID: 項目「Text」の最大文字数は 1〜2000 の範囲で指定してください。"},
      {"min 5 max 5", {with(number, [](auto& f) { f.min = 5; f.max = 5; })}, ""},
      {"min 6 max 5", {with(number, [](auto& f) { f.min = 6; f.max = 5; })},
       "TEMPLATE_INVALID: 項目「Number」の最小値が最大値より大きくなっています。"},
      {"default of a letter on a number", {with(number, [](auto& f) { f.default_value = "a"; })},
       "TEMPLATE_INVALID: 「Number」には数値を入力してください。"},
      {"default outside the bounds", {with(number, [](auto& f) { f.min = 2.5; f.default_value = 1; })},
       "TEMPLATE_INVALID: 「Number」は 2.5 以上の範囲で入力してください。"},
  };
  // The row's name is added to the output because the error text alone does not identify a row:
  // several rows expect the same message.
  for (const auto& c : cases) EXPECT_EQ(save_error(stored, c.fields), c.error) << c.name;
}

// One request brings together everything a successful save rewrites: trimming, members that do not
// fit the kind, the conversion of defaults, the new version, and a stored field the request no
// longer mentions.
TEST(LedgerTemplateRules, ASaveNormalisesFieldsAndRetiresTheOnesLeftOut) {
  // Version 4 is the base for the expected 5. The request below repeats "kept" but not "gone", so
  // "gone" is the field that has to be retired.
  ledger::LedgerTemplate stored{4, "old", {field("gone", "Gone", CustomFieldType::Checkbox), field("kept", "Kept", CustomFieldType::Text)}};
  auto select = field(" s ", "  Pick  ", CustomFieldType::Select);
  // Trimming turns " a" into "a", the empty option is dropped, and repeats go while the first
  // stays: five entries become "a", "b".
  select.options = {"a", " a", "", "b", "a"};
  // A lower bound has no meaning for a select, so the save has to clear it rather than refuse the
  // field.
  select.min = 1;
  auto number = field("n", "N", CustomFieldType::Number);
  // The default is given as text with blanks around it. It passes through the number rules and
  // must be stored as the number 12.0, while the maximum length set next is dropped.
  number.default_value = " 12 ";
  number.max_length = 3;
  auto date = field("d", "D", CustomFieldType::Date);
  date.max_length = 10;
  date.min = 1;
  date.max = 2;
  auto kept = field("kept", "Kept", CustomFieldType::Text);
  // An empty default means no default and is stored as null. The options on this text field are
  // discarded.
  kept.default_value = "";
  kept.options = {"x"};
  // The version 99 and the time "ignored" in the request must not survive: the version is counted
  // on from the stored template and the time comes from the last argument.
  auto saved = ledger::validate_ledger_template(stored, {99, "ignored", {select, number, date, kept}}, "2026-04-01T00:00:00+00:00");
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(saved->version, 5u);
  EXPECT_EQ(saved->updated_at, "2026-04-01T00:00:00+00:00");
  // Four fields from the request plus the retired "gone".
  ASSERT_EQ(saved->fields.size(), 5u);
  // The id keeps its blanks although the label is trimmed. Ids are compared as they stand, and
  // only one made of nothing but blanks is refused.
  EXPECT_EQ(saved->fields[0].id, " s ");
  EXPECT_EQ(saved->fields[0].label, "Pick");
  EXPECT_EQ(saved->fields[0].options, (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(saved->fields[0].min.has_value());
  EXPECT_EQ(saved->fields[1].default_value, Json(12.0));
  // Equality alone may not tell an integer 12 from 12.0, so the stored kind is checked separately.
  EXPECT_TRUE(saved->fields[1].default_value.is_number_float());
  EXPECT_FALSE(saved->fields[1].max_length.has_value());
  EXPECT_FALSE(saved->fields[2].max_length || saved->fields[2].min || saved->fields[2].max);
  EXPECT_TRUE(saved->fields[3].default_value.is_null());
  EXPECT_TRUE(saved->fields[3].options.empty());
  // Fields sent in the request keep their order. The one left out follows after them, marked as
  // archived instead of being deleted.
  EXPECT_EQ(saved->fields[4].id, "gone");
  EXPECT_TRUE(saved->fields[4].archived);
}

// A check of one value has three outcomes: an error, success without a value (null or blank
// input), and success with the normalised value to store.
TEST(LedgerTemplateRules, OneValueByKind) {
  auto text = field("t", "T", CustomFieldType::Text);
  auto multi = field("m", "M", CustomFieldType::MultilineText);
  auto short_text = field("s", "S", CustomFieldType::Text);
  // The limit of 3 counts characters: "漢字仮" is nine bytes long and passes, "漢字仮名" does not.
  // Without a limit of its own, a text field stops at 2000.
  short_text.max_length = 3;
  // Numbers may arrive as JSON numbers or as decimal text. Hexadecimal, "inf" and "NaN" are
  // refused, and so is overflow such as "1e400", while "1e-400" underflows to 0.
  auto number = field("n", "N", CustomFieldType::Number);
  auto bounded = field("b", "B", CustomFieldType::Number);
  bounded.min = 1;
  bounded.max = 2.5;
  auto upper = field("u", "U", CustomFieldType::Number);
  // The message for this bound must print 1e20 in full digits, not with an exponent.
  upper.max = 1e20;
  // A date must exist in the calendar: 1900 is no leap year, but -400 is one because it divides by
  // 400. A year of more than four digits needs a sign, and years run from -2147483648 to
  // 2147483647. The accepted text is kept as typed apart from outer blanks, so "2026-4-1" gets no
  // zeros added.
  auto date = field("d", "D", CustomFieldType::Date);
  auto select = field("c", "C", CustomFieldType::Select);
  // A choice must match an option exactly and is not trimmed: " a" is refused although "a" exists.
  // Only "" means no value, while two blanks are an error.
  select.options = {"a", "b c"};
  // false is a real value here, and the text "true" is not converted.
  auto check = field("x", "X", CustomFieldType::Checkbox);
  struct Case {
    const CustomFieldDef* field;
    Json value;
    std::optional<Json> result;  // none with an empty error: no value
    std::string error;
  };
  const std::vector<Case> cases = {
      {&text, nullptr, std::nullopt, ""},
      {&text, "  ", std::nullopt, ""},
      {&text, " a\r\nb ", Json("a  b"), ""},
      {&text, 5, std::nullopt, "TEMPLATE_INVALID: 「T」には文字列を入力してください。"},
      {&text, std::string(2001, 'x'), std::nullopt, "TEMPLATE_INVALID: 「T」は 2000 文字までです。"},
      {&short_text, "漢字仮", Json("漢字仮"), ""},
      {&short_text, "漢字仮名", std::nullopt, "TEMPLATE_INVALID: 「S」は 3 文字までです。"},
      {&multi, " a\nb ", Json("a\nb"), ""},
      {&number, 5, Json(5.0), ""},
      {&number, " 12 ", Json(12.0), ""},
      {&number, "-1.5e3", Json(-1500.0), ""},
      {&number, "+.5", Json(0.5), ""},
      {&number, "1.", Json(1.0), ""},
      {&number, "", std::nullopt, ""},
      {&number, "a", std::nullopt, "TEMPLATE_INVALID: 「N」には数値を入力してください。"},
      {&number, "0x10", std::nullopt, "TEMPLATE_INVALID: 「N」には数値を入力してください。"},
      {&number, "1e", std::nullopt, "TEMPLATE_INVALID: 「N」には数値を入力してください。"},
      {&number, "inf", std::nullopt, "TEMPLATE_INVALID: 「N」には数値を入力してください。"},
      {&number, "NaN", std::nullopt, "TEMPLATE_INVALID: 「N」には数値を入力してください。"},
      {&number, "1e400", std::nullopt, "TEMPLATE_INVALID: 「N」には数値を入力してください。"},
      {&number, "1" + std::string(400, '0'), std::nullopt, "TEMPLATE_INVALID: 「N」には数値を入力してください。"},
      {&number, "1e-400", Json(0.0), ""},
      {&number, true, std::nullopt, "TEMPLATE_INVALID: 「N」には数値を入力してください。"},
      {&bounded, 0.5, std::nullopt, "TEMPLATE_INVALID: 「B」は 1 〜 2.5 の範囲で入力してください。"},
      {&bounded, 3, std::nullopt, "TEMPLATE_INVALID: 「B」は 1 〜 2.5 の範囲で入力してください。"},
      {&bounded, 2.5, Json(2.5), ""},
      {&upper, 1e21, std::nullopt, "TEMPLATE_INVALID: 「U」は 100000000000000000000 以下の範囲で入力してください。"},
      {&date, " 2024-02-29 ", Json("2024-02-29"), ""},
      {&date, "2026-4-1", Json("2026-4-1"), ""},
      {&date, "2026- 4- 1", Json("2026- 4- 1"), ""},
      {&date, "2026-02-30", std::nullopt, "TEMPLATE_INVALID: 「D」には日付 (YYYY-MM-DD)を入力してください。"},
      {&date, "1900-02-29", std::nullopt, "TEMPLATE_INVALID: 「D」には日付 (YYYY-MM-DD)を入力してください。"},
      {&date, "12026-01-01", std::nullopt, "TEMPLATE_INVALID: 「D」には日付 (YYYY-MM-DD)を入力してください。"},
      {&date, "+12026-01-01", Json("+12026-01-01"), ""},
      {&date, "-400-02-29", Json("-400-02-29"), ""},
      {&date, "+2147483647-12-31", Json("+2147483647-12-31"), ""},
      {&date, "+2147483648-01-01", std::nullopt, "TEMPLATE_INVALID: 「D」には日付 (YYYY-MM-DD)を入力してください。"},
      {&date, "-2147483648-01-01", Json("-2147483648-01-01"), ""},
      {&date, "-2147483649-01-01", std::nullopt, "TEMPLATE_INVALID: 「D」には日付 (YYYY-MM-DD)を入力してください。"},
      {&date, "+99999999999999999999999-01-01", std::nullopt, "TEMPLATE_INVALID: 「D」には日付 (YYYY-MM-DD)を入力してください。"},
      {&date, "2026-01-001", std::nullopt, "TEMPLATE_INVALID: 「D」には日付 (YYYY-MM-DD)を入力してください。"},
      {&date, "2026-01-01x", std::nullopt, "TEMPLATE_INVALID: 「D」には日付 (YYYY-MM-DD)を入力してください。"},
      {&select, "b c", Json("b c"), ""},
      {&select, "", std::nullopt, ""},
      {&select, " a", std::nullopt, "TEMPLATE_INVALID: 「C」には選択肢の中の値を入力してください。"},
      {&select, "  ", std::nullopt, "TEMPLATE_INVALID: 「C」には選択肢の中の値を入力してください。"},
      {&check, false, Json(false), ""},
      {&check, "true", std::nullopt, "TEMPLATE_INVALID: 「X」にははい・いいえを入力してください。"},
  };
  for (const auto& c : cases) {
    auto checked = ledger::validate_custom_field_value(*c.field, c.value);
    const std::string name = c.field->label + " " + c.value.dump();
    if (!c.error.empty()) {
      // "(accepted)" takes the place of an error when a value passes that should have been
      // refused, so error() is not called on a success.
      EXPECT_EQ(checked ? std::string("(accepted)") : checked.error(), c.error) << name;
      continue;
    }
    // This has to stop the test, because the next line reads the result.
    ASSERT_TRUE(checked) << name << ": " << checked.error();
    EXPECT_EQ(*checked, c.result) << name;
    // Rows such as 5 and " 12 " must come out as floating-point numbers whichever form they were
    // given in.
    if (c.result && c.result->is_number()) {
      EXPECT_TRUE((*checked)->is_number_float()) << name;
    }
  }
}

TEST(LedgerTemplateRules, ARecordsValuesKeepRetiredAndUnknownOnesAndNeedTheRequiredOnes) {
  auto required = field("req", "Req", CustomFieldType::Text);
  required.required = true;
  auto flag = field("flag", "Flag", CustomFieldType::Checkbox);
  // A required checkbox only needs an answer, and false is one, as the first call below shows.
  flag.required = true;
  auto old = field("old", "Old", CustomFieldType::Number);
  old.archived = true;
  auto plain = field("plain", "Plain", CustomFieldType::Text);
  const std::vector<CustomFieldDef> fields{required, flag, old, plain};
  // The stored "old" is text that its Number field would refuse, and "stray" belongs to no field.
  // Both must come through unchanged, so stored values of retired and unknown ids are not checked
  // again.
  const ledger::CustomValues current{{"old", "not a number"}, {"stray", Json::array({1})}, {"plain", "was"}};

  // The request tries to overwrite "old" and "stray", which has no effect, and sends "" for
  // "plain", which removes the stored "was".
  auto checked = ledger::validate_custom_fields(fields, current,
                                                {{"req", " r "}, {"flag", false}, {"old", 1}, {"stray", 2}, {"plain", ""}});
  ASSERT_TRUE(checked) << checked.error();
  const ledger::CustomValues expected{{"req", "r"}, {"flag", false}, {"old", "not a number"}, {"stray", Json::array({1})}};
  EXPECT_EQ(*checked, expected);

  // Blanks count as no value, so a required field filled with them fails just like a missing one.
  EXPECT_EQ(ledger::validate_custom_fields(fields, {}, {{"req", "  "}, {"flag", true}}).error(),
            "TEMPLATE_INVALID: 「Req」は必須の項目です。");
  // The first failure in template order wins.
  EXPECT_EQ(ledger::validate_custom_fields(fields, {}, {{"plain", 3}}).error(), "TEMPLATE_INVALID: 「Req」は必須の項目です。");
  // A new record never gets values of retired or unknown ids.
  auto fresh = ledger::validate_custom_fields(fields, {}, {{"req", "r"}, {"flag", true}, {"old", 1}, {"stray", 2}});
  ASSERT_TRUE(fresh);
  // Only "req" and "flag" remain.
  EXPECT_EQ(fresh->size(), 2u);
}

}  // namespace
}  // namespace app_test
