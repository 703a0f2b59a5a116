/*
 * Builds the JavaScript that gives a page its frozen application info and an event queue, and the
 * later calls that pass it single events.
 */
#include "shell/desktop/page_scripts.h"

#include "corvyn/json.h"

namespace corvyn_key_manager_lib::shell::desktop {

std::string document_start_script(const std::string& name, const std::string& version) {
  corvyn::Json info = corvyn::Json::object();
  info["name"] = name;
  info["version"] = version;
  info["transport"] = "webkit";
  return "Object.defineProperty(window, '__CORVYN_APP__', {value: Object.freeze(" + info.dump() +
         "), writable: false, configurable: false});\n"
         "window.__corvynEventQueue = [];\n"
         "window.__corvynDispatchEvent = function (name, payload) {\n"
         "  window.__corvynEventQueue.push([name, payload]);\n"
         "};\n";
}

std::string dispatch_event_script(const std::string& event, const std::string& payload_json) {
  // Dumping the name as JSON makes it a quoted, escaped literal; the payload goes in unchanged, so
  // it must already be JSON text.
  return "window.__corvynDispatchEvent(" + corvyn::Json(event).dump() + ", " + payload_json + ");";
}

}  // namespace corvyn_key_manager_lib::shell::desktop
