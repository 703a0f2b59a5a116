#pragma once
// Scripts the desktop shell puts into the page before its own code runs.
#include <string>

namespace corvyn_key_manager_lib::shell::desktop {

// window.__CORVYN_APP__ (name, version, transport "webkit") and the event entry point
// window.__corvynDispatchEvent(name, payload), which queues events in window.__corvynEventQueue until
// the page's bridge replaces it (and drains the queue).
std::string document_start_script(const std::string& name, const std::string& version);

// The script that hands one event to the page.
std::string dispatch_event_script(const std::string& event, const std::string& payload_json);

}  // namespace corvyn_key_manager_lib::shell::desktop
