#pragma once
// The ledger template (ledger_template.json): the custom fields every ledger record may carry, how the file
// is read and written, and where it lives.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_handle.h"
#include "corvyn/json.h"
#include "corvyn/result.h"

namespace corvyn_key_manager_lib::ledger {

enum class CustomFieldType { Text, MultilineText, Number, Date, Select, Checkbox };

std::string_view field_type_name(CustomFieldType type);

struct CustomFieldDef {
  std::string id;
  std::string label;
  CustomFieldType field_type = CustomFieldType::Text;
  bool required = false;
  corvyn::Json default_value;  // null: no default
  std::vector<std::string> options;
  std::optional<double> min;
  std::optional<double> max;
  std::optional<std::uint32_t> max_length;
  bool archived = false;

  bool operator==(const CustomFieldDef&) const = default;
};

struct LedgerTemplate {
  std::uint32_t version = 0;
  std::optional<std::string> updated_at;
  std::vector<CustomFieldDef> fields;

  bool operator==(const LedgerTemplate&) const = default;
};

CustomFieldDef clone_custom_field_def(const CustomFieldDef& field);

corvyn::Json to_json(const LedgerTemplate& ledger_template);
// Missing members take their defaults; an unknown fieldType is refused.
corvyn::Result<LedgerTemplate> read_ledger_template(const corvyn::Json& value);
// The compact JSON text: the reply form and the form carried inside backups.
std::string ledger_template_to_json(const LedgerTemplate& ledger_template);
// The pretty text of the file.
std::string ledger_template_file_text(const LedgerTemplate& ledger_template);

// <application data directory>/ledger_template.json; the directory is created when missing.
corvyn::Result<std::filesystem::path> ledger_template_path(const AppHandle& app);
// The default template {0, null, []} when the file does not exist.
corvyn::Result<LedgerTemplate> load_ledger_template(const AppHandle& app);
// Writes the template whole (temporary file and rename). The caller holds the data-file lock.
corvyn::Result<void> save_ledger_template_file(const AppHandle& app, const LedgerTemplate& ledger_template);

}  // namespace corvyn_key_manager_lib::ledger
