#pragma once
// The JSON text of the ledger's files and of the ledger data carried in backups. Written here rather than by
// the JSON library so that numbers keep one stable form: the shortest text that reads back exactly, a
// fractional part on whole numbers (5.0), and an exponent only from 1e16 up and below 1e-5 (1e16, 1e-6).
#include <string>

#include "corvyn/json.h"

namespace corvyn_key_manager_lib::ledger {

// One double as above; a value that is not finite has no JSON form and is written null.
std::string ledger_double_text(double value);

// The same digits without an exponent and without a fractional part when whole ("5", "2.5",
// "100000000000000000000", "0.0000001"): how bounds are shown in messages.
std::string plain_decimal_text(double value);

enum class JsonLayout { Compact, Pretty };

// Pretty: two blanks of indentation, one member or element per line, "key": value, [] and {} when empty,
// no line break at the end. Strings escape the quotation mark, the backslash and control characters (\b \t
// \n \f \r short, the others \u00XX); every other character is written as it is.
void append_ledger_json(std::string& out, const corvyn::Json& value, JsonLayout layout);
std::string ledger_json_text(const corvyn::Json& value, JsonLayout layout);

}  // namespace corvyn_key_manager_lib::ledger
