#pragma once
// Test control that plays the desktop's native drag-and-drop of files on the window.
//
//   POST /test/drop {"paths": [TEXT, ...], "type"?: "enter"|"over"|"leave"|"drop"}  (type defaults to "drop")
//
// The page receives it as the event "corvyn:drag-drop" {type, paths}, which its bridge hands to the
// subscribers of the window's drag-and-drop events.
#include <functional>
#include <map>
#include <string>

#include "http_shell.h"

namespace corvyn_test_shell {

inline constexpr const char* kDragDropEvent = "corvyn:drag-drop";

// `emit` delivers an event to the page.
using PageEmit = std::function<corvyn::Result<void>(const std::string& event, const Json& payload)>;

std::map<std::string, TestControl> drop_controls(PageEmit emit);

}  // namespace corvyn_test_shell
