/*
 * Decides what a ledger template and its custom values may hold, giving back either a normalised
 * copy or an error text starting with TEMPLATE_INVALID. Saving a template cleans each requested
 * field in turn, checks its default value with the same routine that checks record values, then
 * brings back stored fields the request left out as archived ones. Checking a record keeps the
 * values that belong to no active field and runs the rest through that routine. It picks a checker
 * by field kind, and an empty optional from it means "no value", which is not an error. Nothing
 * here keeps state between calls.
 */
#include "ledger/template_rules.h"

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <set>

#include "corvyn/rfc3339.h"
#include "corvyn/trim.h"
#include "ledger/ledger_json_text.h"

namespace corvyn_key_manager_lib::ledger {
namespace {

using corvyn::Json;

corvyn::Error invalid(std::string message) { return corvyn::make_error("TEMPLATE_INVALID: " + message); }

std::string_view kind_word(CustomFieldType type) {
  switch (type) {
    case CustomFieldType::Text:
    case CustomFieldType::MultilineText: return "文字列";
    case CustomFieldType::Number: return "数値";
    case CustomFieldType::Date: return "日付 (YYYY-MM-DD)";
    case CustomFieldType::Select: return "選択肢の中の値";
    case CustomFieldType::Checkbox: return "はい・いいえ";
  }
  return "文字列";
}

corvyn::Error generic_error(const CustomFieldDef& field) {
  return invalid(fmt::format("「{}」には{}を入力してください。", field.label, kind_word(field.field_type)));
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// The power of ten of the first significant digit of a well-formed decimal text, plus one (12.5 gives 2,
// 0.05 gives -1), clamped to a range far beyond what a double holds.
long decimal_order(std::string_view body) {
  const auto e = body.find_first_of("eE");
  const std::string_view mantissa = body.substr(0, e);
  long exponent = 0;
  if (e != std::string_view::npos) {
    std::string_view digits = body.substr(e + 1);
    const bool negative = !digits.empty() && digits[0] == '-';
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
    // The cap is applied at every digit, so an exponent of any length cannot overflow the long:
    // 1e999999999 stops at 100000.
    for (char c : digits) exponent = std::min(exponent * 10 + (c - '0'), 100000L);
    if (negative) exponent = -exponent;
  }
  const auto point = mantissa.find('.');
  const std::string_view whole = mantissa.substr(0, point);
  const auto first = whole.find_first_not_of('0');
  // Leading zeros do not count: for 0012.5 the whole part has 4 characters and its first
  // significant one is at index 2, giving 2.
  if (first != std::string_view::npos) return static_cast<long>(whole.size() - first) + exponent;
  const std::string_view fraction = point == std::string_view::npos ? std::string_view() : mantissa.substr(point + 1);
  const auto significant = fraction.find_first_not_of('0');
  if (significant == std::string_view::npos) return -100000L;  // zero
  // Zeros right after the point lower the order: 0.05 has its first significant digit at index 1
  // of "05", giving -1.
  return -static_cast<long>(significant) + exponent;
}

// Optional sign, digits with an optional point (at least one digit on either side), optional exponent; the
// names of infinity and not-a-number read as such.
std::optional<double> read_decimal(std::string_view text) {
  std::string_view body = text;
  bool negative = false;
  // The sign is taken off here and put back at the end because std::from_chars does not accept a
  // leading plus. A second sign, as in "+-5", then fails for want of a digit.
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  std::string lower;
  for (char c : body) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  // These names parse successfully here; number_value then turns them away with its finiteness
  // check.
  if (lower == "inf" || lower == "infinity") return negative ? -HUGE_VAL : HUGE_VAL;
  if (lower == "nan") return std::numeric_limits<double>::quiet_NaN();

  // The whole text is matched against the grammar before conversion, because std::from_chars stops
  // quietly at the first character it cannot use and would read "12kg" as 12. "5." and ".5" pass,
  // while "." has no digit and fails.
  std::size_t pos = 0;
  std::size_t mantissa_digits = 0;
  while (pos < body.size() && is_ascii_digit(body[pos])) ++pos, ++mantissa_digits;
  if (pos < body.size() && body[pos] == '.') {
    ++pos;
    while (pos < body.size() && is_ascii_digit(body[pos])) ++pos, ++mantissa_digits;
  }
  if (mantissa_digits == 0) return std::nullopt;
  if (pos < body.size() && (body[pos] == 'e' || body[pos] == 'E')) {
    ++pos;
    if (pos < body.size() && (body[pos] == '+' || body[pos] == '-')) ++pos;
    std::size_t exponent_digits = 0;
    while (pos < body.size() && is_ascii_digit(body[pos])) ++pos, ++exponent_digits;
    if (exponent_digits == 0) return std::nullopt;
  }
  if (pos != body.size()) return std::nullopt;
  double value = 0;
  // The end pointer needs no check, since the scan above has already shown that the body is one
  // complete number.
  const auto result = std::from_chars(body.data(), body.data() + body.size(), value);
  // On a range error from_chars leaves the value untouched, so the order of magnitude tells the
  // two cases apart: 1e400 has order 401 and becomes infinity, 1e-400 has order -399 and becomes
  // zero.
  if (result.ec == std::errc::result_out_of_range) {
    // Too large reads as infinity (refused as not finite); too small is zero.
    value = decimal_order(body) > 0 ? HUGE_VAL : 0.0;
  } else if (result.ec != std::errc()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

// One or two digits.
std::optional<unsigned> small_number(std::string_view text, std::size_t& pos) {
  std::size_t count = 0;
  unsigned value = 0;
  // Reading goes on to a third digit so that a longer run is noticed: "012" ends with a count of 3
  // and is refused instead of being read as 01 with a 2 left over. On failure the position has
  // already moved, so callers must give up rather than retry.
  while (pos < text.size() && is_ascii_digit(text[pos]) && count < 3) {
    value = value * 10 + static_cast<unsigned>(text[pos++] - '0');
    ++count;
  }
  if (count == 0 || count > 2) return std::nullopt;
  return value;
}

void skip_blanks(std::string_view text, std::size_t& pos) {
  while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
}

// At least one bound must be set, because the last line reads the maximum without testing it.
// number_value calls this after a bound was broken, which guarantees that.
std::string range_text(const CustomFieldDef& field) {
  if (field.min && field.max) return fmt::format(" {} 〜 {} ", plain_decimal_text(*field.min), plain_decimal_text(*field.max));
  if (field.min) return fmt::format(" {} 以上", plain_decimal_text(*field.min));
  return fmt::format(" {} 以下", plain_decimal_text(*field.max));
}

corvyn::Result<std::optional<Json>> text_value(const CustomFieldDef& field, const Json& value, bool single_line) {
  if (!value.is_string()) return generic_error(field);
  std::string text(corvyn::trim_white_space(value.get_ref<const std::string&>()));
  // Text that is blank after trimming counts as no value, so a required field is not satisfied by
  // spaces.
  if (text.empty()) return std::optional<Json>();
  if (single_line) {
    for (char& c : text) {
      // Each character is replaced one for one, so the length stays the same and a CR LF pair
      // becomes two spaces.
      if (c == '\r' || c == '\n') c = ' ';
    }
  }
  // The field's own limit can only tighten the general one: 100 gives 100, while 5000 or no limit
  // gives 2000.
  const std::size_t limit = field.max_length && *field.max_length < kMaxTextLength ? *field.max_length : kMaxTextLength;
  if (code_point_count(text) > limit) return invalid(fmt::format("「{}」は {} 文字までです。", field.label, limit));
  return std::optional<Json>(Json(std::move(text)));
}

// Takes a JSON number or its text form and gives both back as a double, so the integer 5 and the
// text "5" normalise to the same value.
corvyn::Result<std::optional<Json>> number_value(const CustomFieldDef& field, const Json& value) {
  double number = 0;
  if (value.is_number()) {
    number = value.get<double>();
  } else if (value.is_string()) {
    const auto text = corvyn::trim_white_space(value.get_ref<const std::string&>());
    if (text.empty()) return std::optional<Json>();
    auto read = read_decimal(text);
    if (!read) return generic_error(field);
    number = *read;
  } else {
    return generic_error(field);
  }
  // This must come before the range test: comparisons with NaN are false, so NaN would slip past
  // both bounds.
  if (!std::isfinite(number)) return generic_error(field);
  // Both bounds are inclusive, and a missing one does not restrict its side.
  if ((field.min && number < *field.min) || (field.max && number > *field.max)) {
    return invalid(fmt::format("「{}」は{}の範囲で入力してください。", field.label, range_text(field)));
  }
  return std::optional<Json>(Json(number));
}

corvyn::Result<std::optional<Json>> date_value(const CustomFieldDef& field, const Json& value) {
  if (!value.is_string()) return generic_error(field);
  const auto text = corvyn::trim_white_space(value.get_ref<const std::string&>());
  if (text.empty()) return std::optional<Json>();
  if (!is_calendar_date(text)) return generic_error(field);
  // The trimmed text is kept as typed, without zero padding: "2024-2-5" stays as it is.
  return std::optional<Json>(Json(std::string(text)));
}

corvyn::Result<std::optional<Json>> select_value(const CustomFieldDef& field, const Json& value) {
  if (!value.is_string()) return generic_error(field);
  // Unlike the other text kinds, the value is not trimmed. It must equal an option byte for byte,
  // so " A" does not match "A".
  const auto& text = value.get_ref<const std::string&>();
  if (text.empty()) return std::optional<Json>();
  for (const auto& option : field.options) {
    if (option == text) return std::optional<Json>(Json(text));
  }
  return generic_error(field);
}

// Options of a select field: trimmed, empty ones and later repeats dropped, order kept.
std::vector<std::string> clean_options(const std::vector<std::string>& options) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const auto& option : options) {
    std::string text(corvyn::trim_white_space(option));
    // The comparison is exact, so "A" and "a" both stay as separate options.
    if (text.empty() || !seen.insert(text).second) continue;
    out.push_back(std::move(text));
  }
  return out;
}

// Limits that apply to the field's kind; the others are cleared.
corvyn::Result<void> apply_kind_limits(CustomFieldDef& f) {
  switch (f.field_type) {
    case CustomFieldType::Text:
    case CustomFieldType::MultilineText:
      // Zero is refused as well, since no text could ever satisfy it.
      if (f.max_length && (*f.max_length < 1 || *f.max_length > kMaxTextLength)) {
        return invalid(fmt::format("項目「{}」の最大文字数は 1〜{} の範囲で指定してください。", f.label, kMaxTextLength));
      }
      f.min.reset();
      f.max.reset();
      break;
    case CustomFieldType::Number:
      f.max_length.reset();
      // Equal bounds are allowed and leave one permitted number.
      if (f.min && f.max && *f.min > *f.max) {
        return invalid(fmt::format("項目「{}」の最小値が最大値より大きくなっています。", f.label));
      }
      break;
    // Dates, selects and checkboxes have no numeric or length limits, so leftovers in the request
    // are dropped rather than reported.
    default:
      f.max_length.reset();
      f.min.reset();
      f.max.reset();
  }
  return {};
}

}  // namespace

std::size_t code_point_count(std::string_view text) {
  std::size_t count = 0;
  for (char c : text) {
    // UTF-8 continuation bytes have the form 10xxxxxx, so counting the other bytes counts the
    // characters: "日本" is 6 bytes and gives 2. Malformed text is not detected.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  }
  return count;
}

std::string unicode_lower(std::string_view text) {
  auto unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  // The root locale keeps the result independent of the user's language; Turkish rules, for
  // example, would lower "I" to a dotless letter.
  unicode.toLower(icu::Locale::getRoot());
  std::string out;
  unicode.toUTF8String(out);
  return out;
}

// Reads from left to right with one shared position, each step leaving it just after what it used.
// Blanks are allowed before the month and the day but nowhere else, and any text after the day
// refuses the whole date.
bool is_calendar_date(std::string_view text) {
  std::size_t pos = 0;
  std::int64_t year = 0;
  bool negative = false;
  std::size_t year_digits = 0;
  const bool signed_year = !text.empty() && (text[0] == '+' || text[0] == '-');
  if (signed_year) {
    negative = text[0] == '-';
    ++pos;
  }
  while (pos < text.size() && is_ascii_digit(text[pos])) {
    year = year * 10 + (text[pos++] - '0');
    // Past the 32-bit range the year is refused rather than overflowed.
    if (year > static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::max()) + 1) return false;
    ++year_digits;
  }
  // Years longer than four digits need a sign: "12024-01-01" is refused here, while "+12024-01-01"
  // goes on.
  if (year_digits == 0 || (!signed_year && year_digits > 4)) return false;
  if (negative) year = -year;
  // The loop lets a magnitude of 2147483648 through because it is valid with a minus sign; with a
  // plus sign it is refused here.
  if (year > std::numeric_limits<std::int32_t>::max() || year < std::numeric_limits<std::int32_t>::min()) return false;
  if (pos >= text.size() || text[pos++] != '-') return false;
  skip_blanks(text, pos);
  const auto month = small_number(text, pos);
  if (!month || pos >= text.size() || text[pos++] != '-') return false;
  skip_blanks(text, pos);
  const auto day = small_number(text, pos);
  if (!day || pos != text.size()) return false;
  // The year matters for February: 2024-02-29 passes and 2023-02-29 does not.
  return *day >= 1 && *day <= corvyn::days_in_month(year, *month);
}

corvyn::Result<std::optional<Json>> validate_custom_field_value(const CustomFieldDef& field, const Json& value) {
  // Null means no value for every kind, checkboxes included. Whether a value is required is not
  // decided here but in validate_custom_fields.
  if (value.is_null()) return std::optional<Json>();
  switch (field.field_type) {
    case CustomFieldType::Text: return text_value(field, value, true);
    case CustomFieldType::MultilineText: return text_value(field, value, false);
    case CustomFieldType::Number: return number_value(field, value);
    case CustomFieldType::Date: return date_value(field, value);
    case CustomFieldType::Select: return select_value(field, value);
    case CustomFieldType::Checkbox:
      if (!value.is_boolean()) return generic_error(field);
      // An unticked checkbox is a value like any other, so false satisfies a required field.
      return std::optional<Json>(value);
  }
  return generic_error(field);
}

corvyn::Result<LedgerTemplate> validate_ledger_template(const LedgerTemplate& stored, const LedgerTemplate& requested,
                                                        const std::string& now) {
  if (requested.fields.size() > kMaxTemplateFields) {
    return invalid(fmt::format("追加項目は {} 個までです。", kMaxTemplateFields));
  }
  std::set<std::string> ids;
  std::set<std::string> active_labels;
  std::vector<CustomFieldDef> fields;
  for (const auto& requested_field : requested.fields) {
    CustomFieldDef f = clone_custom_field_def(requested_field);
    f.label = std::string(corvyn::trim_white_space(f.label));
    // Trimming is used just to spot a blank id; the id itself is kept unchanged, and the
    // comparisons below use it as sent.
    if (corvyn::trim_white_space(f.id).empty()) return invalid("項目 ID がありません。");
    if (!ids.insert(f.id).second) return invalid("項目 ID が重複しています。");
    if (f.label.empty()) return invalid("項目名を入力してください。");
    // A label of 31 bytes or fewer cannot hold more than 64 code points.
    if (f.label.size() > 31 && code_point_count(f.label) > kMaxLabelLength) {
      return invalid(fmt::format("項目名は {} 文字までです。", kMaxLabelLength));
    }
    // Archived labels are neither checked nor recorded, so an active field may reuse the name of a
    // retired one. Case is ignored: "Serial" and "SERIAL" collide.
    if (!f.archived && !active_labels.insert(unicode_lower(f.label)).second) {
      return invalid(fmt::format("項目名「{}」が重複しています。", f.label));
    }
    for (const auto& stored_field : stored.fields) {
      // The kind is fixed once a field is stored. An id that is new to the template matches
      // nothing here and may have any kind.
      if (stored_field.id == f.id && stored_field.field_type != f.field_type) {
        return invalid(fmt::format("項目「{}」の種類は変更できません。", f.label));
      }
    }
    if (f.field_type == CustomFieldType::Select) {
      // Options must be cleaned before the default value is checked, because select_value compares
      // the default with this list.
      f.options = clean_options(f.options);
      if (f.options.empty()) return invalid(fmt::format("項目「{}」の選択肢を 1 つ以上入力してください。", f.label));
      if (f.options.size() > kMaxSelectOptions) return invalid(fmt::format("選択肢は {} 個までです。", kMaxSelectOptions));
    } else {
      f.options.clear();
    }
    // Limits are also settled before the default value, so the default is held to the ones that
    // will be stored.
    if (auto limits = apply_kind_limits(f); !limits) return corvyn::make_error(limits.error());
    if (!f.default_value.is_null()) {
      auto normalised = validate_custom_field_value(f, f.default_value);
      if (!normalised) return corvyn::make_error(normalised.error());
      // The outer result holds success or failure and the inner optional the value; a blank
      // default such as "" has none and is stored as null.
      f.default_value = *normalised ? std::move(**normalised) : Json(nullptr);
    }
    fields.push_back(std::move(f));
  }
  for (const auto& stored_field : stored.fields) {
    // Leaving a field out of the request does not delete it. It is kept as archived after the
    // requested fields, so its definition stays with the template.
    if (ids.count(stored_field.id) != 0) continue;
    CustomFieldDef retired = clone_custom_field_def(stored_field);
    retired.archived = true;
    fields.push_back(std::move(retired));
  }
  // The new version follows the stored one; the version in the request is ignored.
  return LedgerTemplate{stored.version + 1, now, std::move(fields)};
}

corvyn::Result<CustomValues> validate_custom_fields(const std::vector<CustomFieldDef>& fields, const CustomValues& current,
                                                    const CustomValues& incoming) {
  CustomValues out;
  // Values whose id has no active field are copied first, so editing a record does not lose data
  // of archived fields.
  for (const auto& [id, value] : current) {
    bool active = false;
    for (const auto& f : fields) {
      if (f.id == id && !f.archived) active = true;
    }
    if (!active) out.emplace(id, value);
  }
  for (const auto& f : fields) {
    if (f.archived) continue;
    const auto found = incoming.find(f.id);
    // A field missing from the incoming values is treated as null, so its current value is
    // cleared, not kept. Callers must therefore send every active value they want to keep.
    const Json value = found == incoming.end() ? Json(nullptr) : found->second;
    auto checked = validate_custom_field_value(f, value);
    if (!checked) return corvyn::make_error(checked.error());
    if (!*checked) {
      // The first failing field ends the check, so the caller gets one message and no partial set
      // of values.
      if (f.required) return invalid(fmt::format("「{}」は必須の項目です。", f.label));
      continue;
    }
    out[f.id] = std::move(**checked);
  }
  return out;
}

}  // namespace corvyn_key_manager_lib::ledger
