/*
 * Converts the custom-field template between its structs and JSON, and loads and saves it as a
 * file. Reading runs from the strict parser into read_ledger_template, which passes the elements
 * of fields to read_field; both give read_struct a list of members bound to a local struct, which
 * is returned only when reading succeeds. Writing runs the other way through to_json, which the
 * compact and the pretty text share. This code takes no lock itself, so a load that a save depends
 * on must sit under the same lock as that save.
 */
#include "ledger/ledger_template.h"

#include <fmt/format.h>

#include <array>

#include "corvyn/atomic_file.h"
#include "corvyn/json_read.h"
#include "ledger/data_dir.h"
#include "ledger/ledger_json_text.h"
#include "ledger/struct_reader.h"

namespace corvyn_key_manager_lib::ledger {
namespace {

using corvyn::Json;

// Used in both directions, by read_field_type and field_type_name. The refusal text in
// read_field_type lists the names by hand, so a new type has to be added there as well, and the
// array size raised.
constexpr std::array<std::pair<CustomFieldType, std::string_view>, 6> kTypeNames{{
    {CustomFieldType::Text, "text"},
    {CustomFieldType::MultilineText, "multilineText"},
    {CustomFieldType::Number, "number"},
    {CustomFieldType::Date, "date"},
    {CustomFieldType::Select, "select"},
    {CustomFieldType::Checkbox, "checkbox"},
}};

corvyn::Result<CustomFieldType> read_field_type(const Json& value) {
  if (!value.is_string()) return corvyn::make_error(corvyn::invalid_type(value, "enum CustomFieldType"));
  const auto& text = value.get_ref<const std::string&>();
  for (const auto& [type, name] : kTypeNames) {
    if (name == text) return type;
  }
  return corvyn::make_error(fmt::format(
      "unknown variant `{}`, expected one of `text`, `multilineText`, `number`, `date`, `select`, `checkbox`", text));
}

// The result is wrapped in an optional because member assigns it straight to an optional field.
// Null does not arrive here: the min and max members leave null_is_absent on, so a null leaves the
// field empty.
corvyn::Result<std::optional<double>> read_optional_double(const Json& value) {
  if (!value.is_number()) return corvyn::make_error(corvyn::invalid_type(value, "f64"));
  return std::optional<double>(value.get<double>());
}

corvyn::Result<std::optional<std::uint32_t>> read_optional_u32(const Json& value) {
  auto number = corvyn::read_u32(value);
  if (!number) return corvyn::make_error(number.error());
  return std::optional<std::uint32_t>(*number);
}

corvyn::Result<std::optional<std::string>> read_some_text(const Json& value) {
  auto text = corvyn::read_text(value);
  if (!text) return corvyn::make_error(text.error());
  return std::optional<std::string>(std::move(text).value());
}

// Takes a default of whatever type; whether it suits the field type is not checked while reading.
corvyn::Result<Json> read_any(const Json& value) { return value; }

corvyn::Result<CustomFieldDef> read_field(const Json& value) {
  CustomFieldDef f;
  // The order of this list is part of the format, since a field given as an array is matched by
  // position: ["a", "Name", "number"] fills id, label and fieldType and leaves the rest at their
  // defaults. The final false on required, options and archived sends a null to the reader instead
  // of treating it as absent.
  auto read = read_struct(value, "CustomFieldDef",
                          {member("id", true, f.id, corvyn::read_text),
                           member("label", true, f.label, corvyn::read_text),
                           member("fieldType", true, f.field_type, read_field_type),
                           member("required", false, f.required, corvyn::read_flag, false),
                           member("defaultValue", false, f.default_value, read_any),
                           member("options", false, f.options, corvyn::read_text_list, false),
                           member("min", false, f.min, read_optional_double),
                           member("max", false, f.max, read_optional_double),
                           member("maxLength", false, f.max_length, read_optional_u32),
                           member("archived", false, f.archived, corvyn::read_flag, false)});
  if (!read) return corvyn::make_error(read.error());
  return f;
}

// The value stays a double, so a bound of 5 is written 5.0.
Json optional_number(const std::optional<double>& value) { return value ? Json(*value) : Json(nullptr); }

Json field_to_json(const CustomFieldDef& f) {
  Json out = Json::object();
  out["id"] = f.id;
  out["label"] = f.label;
  out["fieldType"] = field_type_name(f.field_type);
  out["required"] = f.required;
  out["defaultValue"] = f.default_value;
  out["options"] = f.options;
  out["min"] = optional_number(f.min);
  out["max"] = optional_number(f.max);
  out["maxLength"] = f.max_length ? Json(*f.max_length) : Json(nullptr);
  out["archived"] = f.archived;
  return out;
}

}  // namespace

std::string_view field_type_name(CustomFieldType type) {
  for (const auto& [t, name] : kTypeNames) {
    if (t == type) return name;
  }
  // Reached only by a value outside the enum, as the table holds all six types.
  return "text";
}

CustomFieldDef clone_custom_field_def(const CustomFieldDef& field) { return field; }

Json to_json(const LedgerTemplate& t) {
  Json out = Json::object();
  out["version"] = t.version;
  out["updatedAt"] = t.updated_at ? Json(*t.updated_at) : Json(nullptr);
  Json fields = Json::array();
  for (const auto& f : t.fields) fields.push_back(field_to_json(f));
  out["fields"] = std::move(fields);
  return out;
}

corvyn::Result<LedgerTemplate> read_ledger_template(const Json& value) {
  LedgerTemplate t;
  auto read_fields = [](const Json& v) { return corvyn::read_list<CustomFieldDef>(v, read_field); };
  // With no required members, {} and [] both read as the default template, and [0, null, []] gives
  // the same result.
  auto read = read_struct(value, "LedgerTemplate",
                          {member("version", false, t.version, corvyn::read_u32, false),
                           member("updatedAt", false, t.updated_at, read_some_text),
                           member("fields", false, t.fields, read_fields, false)});
  if (!read) return corvyn::make_error(read.error());
  return t;
}

std::string ledger_template_to_json(const LedgerTemplate& t) { return ledger_json_text(to_json(t), JsonLayout::Compact); }

std::string ledger_template_file_text(const LedgerTemplate& t) { return ledger_json_text(to_json(t), JsonLayout::Pretty); }

corvyn::Result<std::filesystem::path> ledger_template_path(const AppHandle& app) {
  auto dir = ensure_app_data_dir(app);
  if (!dir) return corvyn::make_error(dir.error());
  return *dir / "ledger_template.json";
}

corvyn::Result<LedgerTemplate> load_ledger_template(const AppHandle& app) {
  auto path = ledger_template_path(app);
  if (!path) return corvyn::make_error(path.error());
  auto text = read_data_file(*path);
  if (!text) return corvyn::make_error(fmt::format("台帳テンプレートの読み込みに失敗しました: {}", text.error()));
  // The outer result reports a failed read and the inner optional a missing file; a file that
  // exists but is empty goes on to the parser.
  if (!*text) return LedgerTemplate{};
  auto parsed = corvyn::parse_json_strict(**text);
  if (!parsed) return corvyn::make_error(fmt::format("台帳テンプレートの解析に失敗しました: {}", parsed.error()));
  auto read = read_ledger_template(*parsed);
  if (!read) return corvyn::make_error(fmt::format("台帳テンプレートの解析に失敗しました: {}", read.error()));
  return read;
}

corvyn::Result<void> save_ledger_template_file(const AppHandle& app, const LedgerTemplate& t) {
  const std::string text = ledger_template_file_text(t);
  auto path = ledger_template_path(app);
  if (!path) return corvyn::make_error(path.error());
  auto written = corvyn::write_file_atomically(*path, text);
  if (!written) return corvyn::make_error(fmt::format("台帳テンプレートの保存に失敗しました: {}", written.error()));
  return {};
}

}  // namespace corvyn_key_manager_lib::ledger
