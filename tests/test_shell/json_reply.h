#pragma once
// The shell's JSON replies go out as they are, never compressed: the page is on the same machine, and
// compressing a large reply (a ledger of 10,000 records is over 5 MB) took seconds on every call.
#include <httplib.h>

#include "corvyn/json.h"

namespace corvyn_test_shell {

// Sets `res` to `body` as its JSON text (ill-formed UTF-8 replaced, as the desktop shell writes it).
void send_json(httplib::Response& res, int status, const corvyn::Json& body);

}  // namespace corvyn_test_shell
