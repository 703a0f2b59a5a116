/*
 * Turns the JSON bodies of test requests into actions on virtual security keys attached to a
 * shared bus. The readers at the top check one field each and give either a typed value or an
 * error text. The controls combine them with `pick_key`, which finds the key a request is about.
 * Where a control reads settings, it checks them before it looks for the key or changes anything,
 * so a malformed request has no effect. Replies carry the path of the key concerned, which a test
 * can send back as "path" to address the same key.
 */
#include "key_controls.h"

#include <cstdint>
#include <vector>

namespace corvyn_test_shell {
namespace {

using virtual_key::UserScript;

// Keep-alives a scripted user lets pass before touching: bounded so a typo cannot hang a test for hours
// (the core sends one every 100 ms).
constexpr std::int64_t kMaxKeepalives = 600;

// "keepalives" is read for "touch-after" only; the other scripts ignore it.
corvyn::Result<UserScript> read_user_script(const Json& body) {
  // `find` gives `end()` on a body that is not an object, so a body such as [1] gets the ordinary
  // error text and throws nothing. The other readers rely on this too.
  auto script = body.find("script");
  if (script == body.end() || !script->is_string())
    return corvyn::make_error("expected {\"script\": \"touch-now\"|\"never\"|\"deny\"|\"touch-after\"}");
  const std::string name = script->get<std::string>();
  if (name == "touch-now") return UserScript::touch_now();
  if (name == "never") return UserScript::never();
  if (name == "deny") return UserScript::deny();
  if (name != "touch-after") return corvyn::make_error("unknown user script " + name);
  auto keepalives = body.find("keepalives");
  // The type is tested first, so 2.5 or "3" is refused before any conversion. 0 and 600 are
  // accepted, 601 is not, and the limit also makes the later cast to `int` lossless.
  if (keepalives == body.end() || !keepalives->is_number_integer() || keepalives->get<std::int64_t>() < 0 ||
      keepalives->get<std::int64_t>() > kMaxKeepalives)
    return corvyn::make_error("touch-after needs \"keepalives\": 0 to " + std::to_string(kMaxKeepalives));
  return UserScript::touch_after(static_cast<int>(keepalives->get<std::int64_t>()));
}

// A missing field means false, but a field that is present with another type, null included, is an
// error.
corvyn::Result<bool> read_once(const Json& body) {
  auto once = body.find("once");
  if (once == body.end()) return false;
  if (!once->is_boolean()) return corvyn::make_error("\"once\" is true or false");
  return once->get<bool>();
}

// All or nothing: [0, 255] gives two statuses, while [0, 256] gives an error and no list. An empty
// array is accepted and gives an empty list.
corvyn::Result<std::vector<std::uint8_t>> read_statuses(const Json& body) {
  auto statuses = body.find("statuses");
  if (statuses == body.end() || !statuses->is_array()) return corvyn::make_error("expected {\"statuses\": [0..255, ...]}");
  std::vector<std::uint8_t> out;
  for (const auto& status : *statuses) {
    // Checked as a 64-bit number before narrowing; cast straight to a byte, 256 would turn into 0.
    if (!status.is_number_integer() || status.get<std::int64_t>() < 0 || status.get<std::int64_t>() > 255)
      return corvyn::make_error("a sample status is an integer from 0 to 255");
    out.push_back(static_cast<std::uint8_t>(status.get<std::int64_t>()));
  }
  return out;
}

// Sets no upper limit itself; a failure to seed that many is reported by the "passkeys" control.
corvyn::Result<std::size_t> read_count(const Json& body) {
  auto count = body.find("count");
  if (count == body.end() || !count->is_number_integer() || count->get<std::int64_t>() < 0)
    return corvyn::make_error("expected {\"count\": N} with N at least 0");
  return static_cast<std::size_t>(count->get<std::int64_t>());
}

}  // namespace

// With a text "path" only a plugged key at that path will do, and there is no fallback to another.
// Without one, or when "path" is not text, the last plugged key in the bus's order is taken: of A,
// B and an unplugged C, that is B. The loops run to the end on purpose, since the last match wins.
corvyn::Result<std::shared_ptr<virtual_key::VirtualKey>> pick_key(virtual_key::VirtualBus& bus, const Json& body) {
  auto keys = bus.keys();
  std::shared_ptr<virtual_key::VirtualKey> chosen;
  if (auto path = body.find("path"); path != body.end() && path->is_string()) {
    for (auto& key : keys) {
      if (key->plugged() && key->path() == path->get<std::string>()) chosen = key;
    }
  } else {
    for (auto& key : keys) {
      if (key->plugged()) chosen = key;
    }
  }
  if (!chosen) return corvyn::make_error("no such plugged virtual key");
  return chosen;
}

// Each control holds its own shared pointer to the bus, so the bus lives at least as long as the
// returned map.
std::map<std::string, TestControl> virtual_key_controls(std::shared_ptr<virtual_key::VirtualBus> bus) {
  return {
      {"plug",
       [bus](const Json& body) -> corvyn::Result<Json> {
         auto profile = body.find("profile");
         if (profile == body.end() || !profile->is_string()) return corvyn::make_error("expected {\"profile\": NAME}");
         auto key = bus->plug(profile->get<std::string>());
         if (!key) return corvyn::make_error(key.error());
         return Json{{"path", (*key)->path()}};
       }},
      {"unplug",
       [bus](const Json& body) -> corvyn::Result<Json> {
         auto key = pick_key(*bus, body);
         if (!key) return corvyn::make_error(key.error());
         // Read before unplugging, so the reply names the path the key had while it was plugged
         // in.
         const std::string path = (*key)->path();
         bus->unplug(*key);
         return Json{{"path", path}};
       }},
      {"plug-back",
       [bus](const Json&) -> corvyn::Result<Json> {
         auto key = bus->last_unplugged();
         if (!key) return corvyn::make_error("no unplugged virtual key to plug back");
         // This overload takes the key itself and gives its path, unlike the one above that takes
         // a profile name and may fail.
         return Json{{"path", bus->plug(key)}};
       }},
      {"touch",
       [bus](const Json& body) -> corvyn::Result<Json> {
         auto key = pick_key(*bus, body);
         if (!key) return corvyn::make_error(key.error());
         (*key)->touch();
         return Json{{"path", (*key)->path()}};
       }},
      {"user",
       [bus](const Json& body) -> corvyn::Result<Json> {
         auto script = read_user_script(body);
         if (!script) return corvyn::make_error(script.error());
         auto once = read_once(body);
         if (!once) return corvyn::make_error(once.error());
         // Looked up last, after both settings have been checked, so a bad "once" is reported even
         // when no key is plugged in.
         auto key = pick_key(*bus, body);
         if (!key) return corvyn::make_error(key.error());
         // "once" chooses between queueing the script and setting it as the key's user.
         if (*once) {
           (*key)->queue_user(*script);
         } else {
           (*key)->set_user(*script);
         }
         return Json{{"path", (*key)->path()}};
       }},
      {"bio-samples",
       [bus](const Json& body) -> corvyn::Result<Json> {
         auto statuses = read_statuses(body);
         if (!statuses) return corvyn::make_error(statuses.error());
         auto key = pick_key(*bus, body);
         if (!key) return corvyn::make_error(key.error());
         (*key)->queue_bio_samples(std::move(*statuses));
         return Json{{"path", (*key)->path()}};
       }},
      {"passkeys",
       [bus](const Json& body) -> corvyn::Result<Json> {
         auto count = read_count(body);
         if (!count) return corvyn::make_error(count.error());
         auto key = pick_key(*bus, body);
         if (!key) return corvyn::make_error(key.error());
         // A failed seeding is passed on as the control's error. The count in the reply is asked
         // from the key afterwards, not copied from the request, so a test sees what the key
         // really holds.
         if (auto seeded = (*key)->seed_passkeys(*count); !seeded) return corvyn::make_error(seeded.error());
         return Json{{"path", (*key)->path()}, {"count", (*key)->resident_credential_count()}};
       }},
  };
}

}  // namespace corvyn_test_shell
