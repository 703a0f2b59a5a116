#pragma once
// The key ledger as one CSV file for spreadsheet programs: a title line, then one line per record; ten fixed
// columns and one per custom field. The page supplies every word of the file's content.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_handle.h"
#include "corvyn/json.h"
#include "corvyn/result.h"
#include "ledger/key_store.h"
#include "ledger/ledger_template.h"

namespace corvyn_key_manager_lib::ledger {

inline constexpr std::size_t kCsvFixedColumns = 10;

struct CsvLabels {
  std::string yes;
  std::string no;
  std::string archived_suffix;
};

corvyn::Result<CsvLabels> read_csv_labels(const corvyn::Json& value);

// An apostrophe in front of a text that starts with TAB, CR, '+', '-', '=' or '@', so that no spreadsheet
// reads the cell as a formula.
std::string csv_guard_cell(std::string_view text);
// The cells joined with commas; a cell holding LF, CR, '"' or ',' is quoted with its quotes doubled.
std::string csv_join_row(const std::vector<std::string>& cells);
// "YYYY-MM-DD HH:MM:SS" in the computer's time zone; empty for none or a text that is not RFC 3339.
std::string format_local_time(const std::optional<std::string>& time);

// The whole file: byte-order mark, lines ended by CR LF.
corvyn::Result<std::string> build_ledger_csv(const KeyRecords& records, const LedgerTemplate& ledger_template,
                                             const std::vector<std::string>& headers, const CsvLabels& labels);

// Loads the ledger and the template, builds the file and writes it whole; answers the number of records.
corvyn::Result<std::size_t> export_ledger_csv(const AppHandle& app, const std::filesystem::path& file_path,
                                              const std::vector<std::string>& headers, const CsvLabels& labels);

}  // namespace corvyn_key_manager_lib::ledger
