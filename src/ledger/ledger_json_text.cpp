/*
 * Writes JSON values as text, with number formatting that it also offers on its own. One recursive
 * function walks the value and appends to a single string; the layout changes only the white
 * space. Doubles are first reduced to their shortest digits and a decimal point position, from
 * which either positional or exponent notation is assembled.
 */
#include "ledger/ledger_json_text.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>

namespace corvyn_key_manager_lib::ledger {
namespace {

// The shortest digits that read back as `value` (no sign, no leading or trailing zeros) and the decimal
// exponent of the first one: value = 0.d1d2d3... x 10^(point).
struct Digits {
  std::string digits;
  int point = 0;
};

// Expects a finite value above zero; the callers deal with sign, zero, infinity and NaN first.
// 1234.5 is printed as 1.2345e+03, which gives the digits "12345", exponent 3 and point 4.
Digits shortest_digits(double magnitude) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::scientific);
  const std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
  const auto e = text.find('e');
  Digits out;
  for (char c : text.substr(0, e)) {
    if (c != '.') out.digits += c;
  }
  int exponent = 0;
  // from_chars accepts a minus but no plus, so a '+' after the 'e' has to be stepped over;
  // otherwise the exponent would stay 0.
  std::from_chars(text.data() + e + 1 + (text[e + 1] == '+' ? 1 : 0), text.data() + text.size(), exponent);
  while (out.digits.size() > 1 && out.digits.back() == '0') out.digits.pop_back();
  out.point = exponent + 1;
  return out;
}

// The digits written out in positional notation; `whole_suffix` is added when nothing follows the point.
std::string positional(const Digits& d, std::string_view whole_suffix) {
  std::string out;
  // Three cases by where the point falls. 0.05 has digits "5" and point -1, giving "0.05"; 1200
  // has "12" and point 4, giving "1200" plus the suffix; 12.5 has "125" and point 2, giving
  // "12.5".
  if (d.point <= 0) {
    out = "0." + std::string(static_cast<std::size_t>(-d.point), '0') + d.digits;
  } else if (static_cast<std::size_t>(d.point) >= d.digits.size()) {
    out = d.digits + std::string(static_cast<std::size_t>(d.point) - d.digits.size(), '0');
    out += whole_suffix;
  } else {
    out = d.digits.substr(0, static_cast<std::size_t>(d.point)) + "." + d.digits.substr(static_cast<std::size_t>(d.point));
  }
  return out;
}

void append_string(std::string& out, const std::string& text) {
  out += '"';
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

void newline(std::string& out, int depth) {
  out += '\n';
  out.append(static_cast<std::size_t>(depth) * 2, ' ');
}

// `depth` is the level of the value itself: its elements are indented one level deeper and its
// closing bracket returns to its own level. Only the pretty layout uses it.
void append_value(std::string& out, const corvyn::Json& value, JsonLayout layout, int depth) {
  const bool pretty = layout == JsonLayout::Pretty;
  switch (value.type()) {
    case corvyn::Json::value_t::null: out += "null"; break;
    case corvyn::Json::value_t::boolean: out += value.get<bool>() ? "true" : "false"; break;
    case corvyn::Json::value_t::number_integer: out += std::to_string(value.get<std::int64_t>()); break;
    case corvyn::Json::value_t::number_unsigned: out += std::to_string(value.get<std::uint64_t>()); break;
    case corvyn::Json::value_t::number_float: out += ledger_double_text(value.get<double>()); break;
    case corvyn::Json::value_t::string: append_string(out, value.get_ref<const std::string&>()); break;
    case corvyn::Json::value_t::array: {
      // An empty list, like an empty object below, stays on one line in both layouts.
      if (value.empty()) {
        out += "[]";
        break;
      }
      out += '[';
      bool first = true;
      for (const auto& element : value) {
        if (!first) out += ',';
        first = false;
        if (pretty) newline(out, depth + 1);
        append_value(out, element, layout, depth + 1);
      }
      if (pretty) newline(out, depth);
      out += ']';
      break;
    }
    case corvyn::Json::value_t::object: {
      if (value.empty()) {
        out += "{}";
        break;
      }
      out += '{';
      bool first = true;
      for (const auto& [key, member] : value.items()) {
        if (!first) out += ',';
        first = false;
        if (pretty) newline(out, depth + 1);
        append_string(out, key);
        out += pretty ? ": " : ":";
        append_value(out, member, layout, depth + 1);
      }
      if (pretty) newline(out, depth);
      out += '}';
      break;
    }
    default: out += "null"; break;  // binary values and the discarded state never occur in ledger data
  }
}

}  // namespace

std::string ledger_double_text(double value) {
  // JSON has no form for infinity or NaN.
  if (!std::isfinite(value)) return "null";
  // Zero is handled apart because -0.0 compares equal to 0 and would lose its sign in the `value <
  // 0` test below.
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
  const double magnitude = std::fabs(value);
  const Digits d = shortest_digits(magnitude);
  std::string text = value < 0 ? "-" : "";
  // From 1e16 up and below 1e-5 the exponent form is used: 1.5e20 gives "1.5e20" and 0.000001
  // gives "1e-6", but 0.00001 stays positional. The exponent is point - 1 because one digit stands
  // before the point.
  if (magnitude >= 1e16 || magnitude < 1e-5) {
    text += d.digits.substr(0, 1);
    if (d.digits.size() > 1) text += "." + d.digits.substr(1);
    text += "e" + std::to_string(d.point - 1);
  } else {
    // The ".0" marks a whole double as a floating-point number: 3.0 is written "3.0" and not "3",
    // which would read back as an integer.
    text += positional(d, ".0");
  }
  return text;
}

// Never uses an exponent and adds no ".0": 3.0 gives "3" and 1e21 gives a 1 with 21 zeros.
// Non-finite values come out as words, so the result is not always valid JSON.
std::string plain_decimal_text(double value) {
  if (!std::isfinite(value)) return std::isnan(value) ? "NaN" : (value < 0 ? "-inf" : "inf");
  if (value == 0) return std::signbit(value) ? "-0" : "0";
  return (value < 0 ? "-" : "") + positional(shortest_digits(std::fabs(value)), "");
}

// Starts at depth 0 and appends, leaving the earlier content of `out` in place.
void append_ledger_json(std::string& out, const corvyn::Json& value, JsonLayout layout) {
  append_value(out, value, layout, 0);
}

std::string ledger_json_text(const corvyn::Json& value, JsonLayout layout) {
  std::string out;
  append_ledger_json(out, value, layout);
  return out;
}

}  // namespace corvyn_key_manager_lib::ledger
