/*
 * Reads a command's named arguments out of its JSON payload and turns each failure into a full
 * rejection text. Two lookups feed the typed readers: required, which gives a member or an error,
 * and optional, which also allows none. The found member goes to a corvyn reader for its type, and
 * fail wraps the reader's complaint with the argument and command names. The object only borrows
 * the call's name and payload, while the typed readers hand back values of their own, so handlers
 * read what they need first and move the call afterwards.
 */
#include "commands/args.h"

#include <fmt/format.h>

#include <functional>

#include "corvyn/json_read.h"

namespace corvyn_key_manager_lib::commands {

using corvyn::invalid_type;

// Binds references to the call's name and arguments without copying them, so no argument may be
// read once the call has been moved on.
Args::Args(const shell::CommandCall& call) : command_(call.name), args_(call.args), bytes_(call.args_are_bytes) {}

std::string Args::fail(std::string_view key, std::string_view detail) const {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command_, detail);
}

std::string Args::not_a_record(const Json& value, std::string_view record) {
  return invalid_type(value, fmt::format("struct {}", record));
}

Result<const Json*> Args::optional(std::string_view key) const {
  // A bytes payload has no named members, so it is an error here even for an argument that may be
  // absent.
  if (bytes_) {
    return corvyn::make_error(fail(
        key, fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command_, key)));
  }
  // A payload that is not an object, such as null or an array, counts as having no members.
  if (!args_.is_object()) return static_cast<const Json*>(nullptr);
  auto it = args_.find(key);
  if (it == args_.end() || it->is_null()) return static_cast<const Json*>(nullptr);
  // Points into the call's own JSON; callers copy or convert the value while the call is still in
  // place.
  return &*it;
}

// Builds on optional, which gives nullptr both for a missing member and for null, and then tells
// the two apart. With {"pin": null} the second find returns a pointer to the null; with {} it
// finds nothing and the missing key error is made. A successful result is therefore a non-null
// pointer, which read_with relies on.
Result<const Json*> Args::required(std::string_view key) const {
  auto member = optional(key);
  if (!member.ok()) return member;
  if (*member) return member;
  // A member given as null is present: the reader refuses the null itself.
  if (args_.is_object()) {
    if (auto it = args_.find(key); it != args_.end()) return &*it;
  }
  return corvyn::make_error(fail(key, fmt::format("command {} missing required key {}", command_, key)));
}

namespace {

// Shared path of the required readers. A lookup error is already a full rejection text and passes
// unchanged, while the reader's error is only a detail and still needs `fail`; wrapping both would
// nest the prefix.
template <class T>
Result<T> read_with(Result<const Json*> member, Result<T> (*read)(const Json&),
                    const std::function<std::string(std::string_view)>& fail) {
  if (!member.ok()) return corvyn::make_error(member.error());
  auto value = read(**member);
  if (!value.ok()) return corvyn::make_error(fail(value.error()));
  return value;
}

}  // namespace

namespace {

// A PIN argument ("pin", "currentPin", "newPin"): its refusal names the argument, never its value.
bool names_a_pin(std::string_view key) { return key == "pin" || (key.size() > 3 && key.ends_with("Pin")); }

}  // namespace

Result<std::string> Args::text(std::string_view key) const {
  // The key decides the reader: "pin" and "newPin" take the secret one, "path" the ordinary one,
  // and a bare "Pin" fails the length test and is ordinary too.
  return read_with<std::string>(required(key), names_a_pin(key) ? corvyn::read_secret_text : corvyn::read_text,
                                [&](auto d) { return fail(key, d); });
}

Result<bool> Args::flag(std::string_view key) const {
  return read_with<bool>(required(key), corvyn::read_flag, [&](auto d) { return fail(key, d); });
}

Result<std::uint8_t> Args::small_number(std::string_view key) const {
  return read_with<std::uint8_t>(required(key), corvyn::read_u8, [&](auto d) { return fail(key, d); });
}

Result<std::vector<std::string>> Args::text_list(std::string_view key) const {
  return read_with<std::vector<std::string>>(required(key), corvyn::read_text_list, [&](auto d) { return fail(key, d); });
}

Result<std::optional<std::string>> Args::optional_text(std::string_view key) const {
  auto member = optional(key);
  if (!member.ok()) return corvyn::make_error(member.error());
  if (!*member) return std::optional<std::string>{};
  // Same choice of reader as in text, so an optional PIN of the wrong type is refused in the same
  // manner as a required one.
  auto value = names_a_pin(key) ? corvyn::read_secret_text(**member) : corvyn::read_text(**member);
  if (!value.ok()) return corvyn::make_error(fail(key, value.error()));
  return std::optional<std::string>(std::move(*value));
}

Result<std::optional<bool>> Args::optional_flag(std::string_view key) const {
  auto member = optional(key);
  if (!member.ok()) return corvyn::make_error(member.error());
  if (!*member) return std::optional<bool>{};
  auto value = corvyn::read_flag(**member);
  if (!value.ok()) return corvyn::make_error(fail(key, value.error()));
  return std::optional<bool>(*value);
}

Result<std::optional<Json>> Args::optional_object(std::string_view key) const {
  auto member = optional(key);
  if (!member.ok()) return corvyn::make_error(member.error());
  if (!*member) return std::optional<Json>{};
  // Only an object passes; an array or a scalar is refused, while null has already returned as
  // none above.
  if (!(*member)->is_object()) return corvyn::make_error(fail(key, invalid_type(**member, "a map")));
  // Copies the whole object, so the result does not depend on the call staying alive.
  return std::optional<Json>(**member);
}

}  // namespace corvyn_key_manager_lib::commands
