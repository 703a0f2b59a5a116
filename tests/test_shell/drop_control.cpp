/*
 * Builds the "drop" test control, which checks a JSON request and emits it to the page as a
 * drag-and-drop event. Nothing is emitted until the whole request has passed, so a malformed one
 * never reaches the page.
 */
#include "drop_control.h"

namespace corvyn_test_shell {

std::map<std::string, TestControl> drop_controls(PageEmit emit) {
  return {{"drop", [emit = std::move(emit)](const Json& body) -> corvyn::Result<Json> {
             const std::string usage = "expected {\"paths\": [TEXT, ...], \"type\"?: \"enter\"|\"over\"|\"leave\"|\"drop\"}";
             std::string type = "drop";
             if (auto given = body.find("type"); given != body.end()) {
               if (!given->is_string()) return corvyn::make_error(usage);
               type = given->get<std::string>();
               if (type != "enter" && type != "over" && type != "leave" && type != "drop") {
                 return corvyn::make_error(usage);
               }
             }
             Json paths = Json::array();
             if (auto given = body.find("paths"); given != body.end()) {
               if (!given->is_array()) return corvyn::make_error(usage);
               for (const auto& path : *given) {
                 if (!path.is_string()) return corvyn::make_error(usage);
                 paths.push_back(path);
               }
             }
             // Built from the checked values, so other keys in the body are left out and defaults
             // are filled in: {} becomes type "drop" with an empty paths list. The caller gets
             // this same object back.
             const Json payload = {{"type", type}, {"paths", paths}};
             if (auto sent = emit(kDragDropEvent, payload); !sent) return corvyn::make_error(sent.error());
             return payload;
           }}};
}

}  // namespace corvyn_test_shell
