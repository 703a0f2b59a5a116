#pragma once
// The page's files over HTTP: the embedded Brotli bytes go out as they are to a client that accepts them
// (compressing the bundle again on every request took over half a second), decompressed to any other.
#include <httplib.h>

#include <string_view>

namespace corvyn_test_shell {

// Whether an Accept-Encoding header value accepts "br" (a q-value of zero refuses it).
bool accepts_brotli(std::string_view accept_encoding);

// Puts the page file `req` asks for into `res`; false when there is no such file.
bool set_asset_body(const httplib::Request& req, httplib::Response& res);

}  // namespace corvyn_test_shell
