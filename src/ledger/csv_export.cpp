/*
 * Turns the key ledger and its field template into one CSV text and saves it. The export loads
 * both stores, builds the whole text in memory and only then writes, so a failed load or a wrong
 * header count leaves the target file as it was. Ledger text passes through the formula guard
 * first and the CSV quoting second; numbers and times are formatted here and skip the guard.
 * Titles and record cells walk the same column list, which keeps them aligned.
 */
#include "ledger/csv_export.h"

#include <fmt/format.h>

#include <cmath>
#include <ctime>

#include "corvyn/atomic_file.h"
#include "corvyn/json_read.h"
#include "corvyn/rfc3339.h"
#include "ledger/ledger_json_text.h"
#include "ledger/struct_reader.h"

namespace corvyn_key_manager_lib::ledger {
namespace {

using corvyn::Json;

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kLineEnd = "\r\n";

// Not guarded on purpose of type: a negative number such as -5 stays a number, where the guard
// would turn it into the text '-5.
std::string number_cell(const Json& value) {
  if (value.is_number_integer()) {
    return value.is_number_unsigned() ? std::to_string(value.get<std::uint64_t>()) : std::to_string(value.get<std::int64_t>());
  }
  const double number = value.get<double>();
  // Whole doubles lose their fraction: 3.0 gives "3", while 2.5 goes on to ledger_double_text. The
  // 1e15 bound also keeps the cast to a 64-bit integer in range; 1e15 itself comes out as
  // "1000000000000000.0".
  if (std::isfinite(number) && std::fabs(number) < 1e15 && number == std::trunc(number)) {
    return fmt::format("{}", static_cast<std::int64_t>(number));
  }
  return ledger_double_text(number);
}

// A record without a value for the field, or with null, gives an empty cell, so the row keeps its
// width.
std::string custom_cell(const CustomFieldDef& field, const KeyRecords::value_type& record, const CsvLabels& labels) {
  const auto found = record.custom_fields.find(field.id);
  if (found == record.custom_fields.end() || found->second.is_null()) return {};
  const Json& value = found->second;
  // The yes and no words apply only when the field is a checkbox; a boolean stored under another
  // field type falls through to the JSON text "true" or "false".
  if (value.is_boolean() && field.field_type == CustomFieldType::Checkbox) return value.get<bool>() ? labels.yes : labels.no;
  if (value.is_number()) return number_cell(value);
  if (value.is_string()) return csv_guard_cell(value.get_ref<const std::string&>());
  // Lists and objects have no cell form of their own and are shown as compact JSON.
  return csv_guard_cell(ledger_json_text(value, JsonLayout::Compact));
}

std::string join_tags(const std::vector<std::string>& tags) {
  std::string out;
  for (std::size_t i = 0; i < tags.size(); ++i) {
    if (i > 0) out += "; ";
    out += tags[i];
  }
  return out;
}

}  // namespace

corvyn::Result<CsvLabels> read_csv_labels(const Json& value) {
  CsvLabels labels;
  auto read = read_struct(value, "CsvLabels",
                          {member("yes", true, labels.yes, corvyn::read_text),
                           member("no", true, labels.no, corvyn::read_text),
                           member("archivedSuffix", true, labels.archived_suffix, corvyn::read_text)});
  if (!read) return corvyn::make_error(read.error());
  return labels;
}

// Must run before csv_join_row, so that the apostrophe ends up inside the quotes: =A1,B1 becomes
// '=A1,B1 here and "'=A1,B1" in the row. Only the first character decides.
std::string csv_guard_cell(std::string_view text) {
  if (!text.empty()) {
    switch (text.front()) {
      case '\t':
      case '\r':
      case '+':
      case '-':
      case '=':
      case '@': return "'" + std::string(text);
      default: break;
    }
  }
  return std::string(text);
}

// The row carries no line end; the caller adds it. For example, the cells a, b"c and an empty one
// give a,"b""c", with nothing after the last comma.
std::string csv_join_row(const std::vector<std::string>& cells) {
  std::string out;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (i > 0) out += ',';
    const auto& cell = cells[i];
    if (cell.find_first_of("\n\r\",") == std::string::npos) {
      out += cell;
      continue;
    }
    out += '"';
    for (char c : cell) {
      if (c == '"') out += '"';
      out += c;
    }
    out += '"';
  }
  return out;
}

std::string format_local_time(const std::optional<std::string>& time) {
  if (!time) return {};
  const auto instant = corvyn::parse_rfc3339(*time);
  if (!instant) return {};
  // Only whole seconds are passed on; the cell shows no fraction.
  const std::time_t seconds = static_cast<std::time_t>(instant->seconds);
  std::tm local{};
  if (!localtime_r(&seconds, &local)) return {};
  // std::tm counts years from 1900 and months from 0, so tm_year 124 with tm_mon 0 prints as
  // 2024-01.
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                     local.tm_hour, local.tm_min, local.tm_sec);
}

corvyn::Result<std::string> build_ledger_csv(const KeyRecords& records, const LedgerTemplate& ledger_template,
                                             const std::vector<std::string>& headers, const CsvLabels& labels) {
  // The fixed cells below are placed by position, so any other number of headers would shift the
  // custom titles against their values.
  if (headers.size() != kCsvFixedColumns) {
    return corvyn::make_error(fmt::format("CSV の見出しの数が正しくありません ({} 列必要です)", kCsvFixedColumns));
  }
  // Active fields first, then the retired ones, each in template order.
  std::vector<const CustomFieldDef*> columns;
  // The list holds pointers into the template's fields, which stay valid because the template is
  // not changed during the call.
  for (const auto& f : ledger_template.fields) {
    if (!f.archived) columns.push_back(&f);
  }
  for (const auto& f : ledger_template.fields) {
    if (f.archived) columns.push_back(&f);
  }

  std::vector<std::string> titles(headers.begin(), headers.end());
  // The label is guarded before the suffix is attached, so the check looks at the label's own
  // first character.
  for (const auto* f : columns) titles.push_back(csv_guard_cell(f->label) + (f->archived ? labels.archived_suffix : ""));

  std::string out(kByteOrderMark);
  out += csv_join_row(titles);
  out += kLineEnd;
  // The cells must follow the order of the supplied headers. With two custom fields, for instance,
  // each line has 12 cells, since custom_cell answers an empty text instead of skipping a column.
  for (const auto& r : records) {
    // Every text that came from the ledger is guarded, the colour and AAGUID too: a file may hold anything.
    std::vector<std::string> cells{csv_guard_cell(r.nickname),
                                   csv_guard_cell(r.product_name),
                                   csv_guard_cell(r.aaguid),
                                   r.protocol == "u2f" ? "U2F" : "FIDO2",
                                   csv_guard_cell(r.color_tag),
                                   csv_guard_cell(join_tags(r.tags)),
                                   csv_guard_cell(r.memo),
                                   format_local_time(r.registered_at),
                                   format_local_time(r.last_connected_at),
                                   format_local_time(r.updated_at)};
    for (const auto* f : columns) cells.push_back(custom_cell(*f, r, labels));
    out += csv_join_row(cells);
    out += kLineEnd;
  }
  return out;
}

corvyn::Result<std::size_t> export_ledger_csv(const AppHandle& app, const std::filesystem::path& file_path,
                                              const std::vector<std::string>& headers, const CsvLabels& labels) {
  // The stores are loaded afresh here, so the file reflects what is on disk and not a list held by
  // the caller.
  auto records = load_key_store(app);
  if (!records) return corvyn::make_error(records.error());
  auto ledger_template = load_ledger_template(app);
  if (!ledger_template) return corvyn::make_error(ledger_template.error());
  auto content = build_ledger_csv(*records, *ledger_template, headers, labels);
  if (!content) return corvyn::make_error(content.error());
  if (auto written = corvyn::write_file_atomically(file_path, *content); !written) {
    return corvyn::make_error(fmt::format("CSV ファイルの保存に失敗しました ({}): {}", file_path.string(), written.error()));
  }
  // Counts records, not lines: an empty ledger still yields a file with the title line and answers
  // 0.
  return records->size();
}

}  // namespace corvyn_key_manager_lib::ledger
