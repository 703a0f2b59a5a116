#pragma once
// Test controls over the virtual keys: plugging, the scripted user, fingerprint samples and stored passkeys.
//
//   POST /test/plug       {"profile": NAME}                                  -> {"path"}
//   POST /test/unplug     {"path"?}                                          -> {"path"}
//   POST /test/plug-back  {}  the key last unplugged, same state, new path   -> {"path"}
//   POST /test/touch      {"path"?}                                          -> {"path"}
//   POST /test/user       {"script": "touch-now"|"never"|"deny"|"touch-after", "keepalives"?: N, "once"?: bool,
//                          "path"?}  every later touch wait, or only the next one with "once"
//   POST /test/bio-samples {"statuses": [0..255, ...], "path"?}  sample statuses of the next captures
//   POST /test/passkeys   {"count": N, "path"?}  N more discoverable credentials -> {"path", "count": total}
//
// A control without "path" acts on the most recently plugged key.
#include <map>
#include <memory>
#include <string>

#include "http_shell.h"
#include "virtual_key/virtual_bus.h"

namespace corvyn_test_shell {

// The key a control names by "path", or the most recently plugged one.
corvyn::Result<std::shared_ptr<virtual_key::VirtualKey>> pick_key(virtual_key::VirtualBus& bus, const Json& body);

std::map<std::string, TestControl> virtual_key_controls(std::shared_ptr<virtual_key::VirtualBus> bus);

}  // namespace corvyn_test_shell
