#pragma once
// The three forms of an error text that the backend hands to the page:
//   "PIN_REQUIRED: <message>"                  a code, a colon, a blank and the message
//   "<message>: <detail>"                      a message followed by the lower-level detail
//   "REREGISTER_OTHER_RECORD:<id>: <message>"  a code, the record id, then the message
// The codes are upper snake case and are what the page maps to a message in the user's language.
#include <optional>
#include <string>
#include <string_view>

namespace corvyn {

std::string coded_error(std::string_view code, std::string_view message);
std::string detailed_error(std::string_view message, std::string_view detail);
std::string record_error(std::string_view code, std::string_view record_id, std::string_view message);

// The code at the start of an error text ("PIN_REQUIRED" of "PIN_REQUIRED: ..." or of
// "PIN_REQUIRED:rec-1: ..."), or nothing when the text does not begin with an upper snake case code
// followed by a colon.
std::optional<std::string_view> error_code(std::string_view text);

}  // namespace corvyn
