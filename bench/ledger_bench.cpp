// The key ledger at 1,000 and 10,000 records: loading keys.json, an upsert and a details update (each a
// whole load, change and write under the data-file lock), and the CSV export; and identification among
// 2,000 FIDO2 anchors on a virtual key, with the number of getAssertion requests it took.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>

#include "corvyn/hex.h"
#include "ledger/csv_export.h"
#include "ledger/key_store.h"
#include "ledger/ledger_template.h"
#include "ledger/record_edits.h"
#include "ledger/identification.h"
#include "qxv_fido_core/anchor.h"
#include "qxv_fido_core/hid/hid_backend.h"
#include "qxv_fido_core/service.h"
#include "shell/shell.h"
#include "transport/statics.h"
#include "virtual_key/virtual_bus.h"

namespace {

namespace ledger = corvyn_key_manager_lib::ledger;
using corvyn::Json;

// Times the ledger functions on real files under the system's temporary directory. bench_app
// empties a directory and wraps a BenchShell around it, ledger_of fills it with sample records and
// a template, and the benchmarks pass the resulting AppHandle to the ledger calls. The shell gives
// real answers only for the data and log directories; its other methods succeed without doing
// anything. The identification benchmark also replaces the process-wide HID backend, which has to
// happen before its first request to the key.
class BenchShell : public corvyn_key_manager_lib::shell::Shell {
 public:
  explicit BenchShell(std::filesystem::path root) : root_(std::move(root)) {}
  corvyn::Result<void> emit(const std::string&, const Json&) override { return {}; }
  void request_exit(int) override {}
  std::filesystem::path app_data_dir() const override { return root_ / "data"; }
  std::filesystem::path app_log_dir() const override { return root_ / "logs"; }
  std::vector<std::filesystem::path> uninstall_data_dirs() const override { return {}; }
  corvyn::Result<std::optional<std::filesystem::path>> uninstall_item() const override {
    // A success that holds an empty optional: there is no item to uninstall, which is different
    // from an error.
    return std::optional<std::filesystem::path>();
  }
  corvyn::Result<void> move_to_trash(const std::filesystem::path&) override { return {}; }
  corvyn::Result<void> start_script(const std::string&) override { return {}; }

 private:
  std::filesystem::path root_;
};

// The directory depends only on the name, and whatever an earlier call left there is deleted
// first. Benchmarks of the same size therefore share one path, and a handle from an earlier call
// with the same name loses its files.
corvyn_key_manager_lib::AppHandle bench_app(const std::string& name) {
  const auto root = std::filesystem::temp_directory_path() / ("corvyn-ledger-bench-" + name);
  std::filesystem::remove_all(root);
  return {std::make_shared<BenchShell>(root)};
}

// Builds a 64-byte id that is unique for indexes below 65,536, because the first two bytes hold
// the index, low byte first. The other bytes repeat every 256 indexes and could not tell records
// apart alone. Index 1999 (0x07CF) starts with CF 07, followed by (1999 * 131 + 14) & 0xFF = FB.
std::string hex_id(std::size_t index) {
  std::vector<std::uint8_t> id(64);
  for (std::size_t i = 0; i < id.size(); ++i) id[i] = static_cast<std::uint8_t>((index * 131 + i * 7) & 0xFF);
  id[0] = static_cast<std::uint8_t>(index & 0xFF);
  id[1] = static_cast<std::uint8_t>((index >> 8) & 0xFF);
  return corvyn::hex_encode(id);
}

// The record depends on the index alone, so calling this again with the same index yields the id
// and credential id of a record already stored. The upsert and update benchmarks rely on that to
// hit an existing record.
ledger::RegisteredKeyRecord sample_record(std::size_t index) {
  ledger::RegisteredKeyRecord r;
  // The large base keeps the last group at twelve digits, as a UUID needs: index 7 ends in
  // 100000000007.
  r.id = "00000000-0000-4000-8000-" + std::to_string(100000000000 + index);
  r.credential_id = hex_id(index);
  r.rp_id = std::string(qxv_fido_core::LEDGER_RP_ID);
  r.nickname = "営業部の鍵 " + std::to_string(index);
  r.color_tag = "#3B82F6";
  // The comma, the double quotes and the line break all force quoting in a CSV field, so the
  // export benchmark pays for escaping on every row.
  r.memo = "貸出中, 2F \"B\" 棚\n返却予定あり";
  r.tags = {"営業", "2026"};
  r.product_name = "Corvyn Virtual FIDO2";
  r.aaguid = "c07f1710-5a6e-4b11-9e1a-3c22410d0001";
  r.registered_at = "2026-04-01T00:30:00+00:00";
  r.last_connected_at = "2026-04-02T03:04:05.5+00:00";
  r.updated_at = "2026-04-03T00:00:00+00:00";
  // The names match the field ids in sample_template, and each value fits its field's type: a
  // number, one of the options, a boolean.
  r.custom_fields = {{"asset", Json(static_cast<double>(index))}, {"dept", "営業"}, {"lent", true}};
  return r;
}

ledger::LedgerTemplate sample_template() {
  ledger::LedgerTemplate t;
  t.version = 1;
  auto field = [](std::string id, std::string label, ledger::CustomFieldType type) {
    ledger::CustomFieldDef f;
    f.id = std::move(id);
    f.label = std::move(label);
    f.field_type = type;
    return f;
  };
  auto asset = field("asset", "資産番号", ledger::CustomFieldType::Number);
  auto dept = field("dept", "部署", ledger::CustomFieldType::Select);
  // Both values the benchmarks store in dept are listed: the first by sample_record, the second by
  // the memo update.
  dept.options = {"営業", "経理"};
  auto lent = field("lent", "貸出中", ledger::CustomFieldType::Checkbox);
  t.fields = {asset, dept, lent};
  return t;
}

// A data directory holding a ledger of `count` records and the sample template.
corvyn_key_manager_lib::AppHandle ledger_of(std::size_t count) {
  auto app = bench_app(std::to_string(count));
  ledger::KeyRecords records;
  for (std::size_t i = 0; i < count; ++i) records.push_back(sample_record(i));
  (void)ledger::write_key_store(*ledger::key_store_path(app), records);
  (void)ledger::save_ledger_template_file(app, sample_template());
  return app;
}

void BM_LoadKeyStore(benchmark::State& state) {
  // The ledger is written before the loop, so only loading is timed.
  const auto app = ledger_of(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto records = ledger::load_key_store(app);
    if (!records) state.SkipWithError(records.error().c_str());
    benchmark::DoNotOptimize(records);
  }
  state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(*ledger::key_store_path(app)));
}
BENCHMARK(BM_LoadKeyStore)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_UpsertKeyRecord(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  const auto app = ledger_of(count);
  // The middle record, for example index 500 of 1,000, so the upsert meets a stored record instead
  // of adding a new one.
  auto record = sample_record(count / 2);
  for (auto _ : state) {
    // The memo grows by one character per iteration, so no upsert repeats the content stored by
    // the one before.
    record.memo += "x";
    auto stored = ledger::upsert_key_record(app, record);
    if (!stored) state.SkipWithError(stored.error().c_str());
  }
}
BENCHMARK(BM_UpsertKeyRecord)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_UpdateKeyMemo(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  const auto app = ledger_of(count);
  // Only the id comes from the sample record; the remaining values replace what is stored. The
  // same edit is applied in every iteration, so from the second one on the record already went
  // through it.
  ledger::KeyDetailsEdit edit{sample_record(count / 2).id, "renamed", "#000000", "memo", {"a"},
                              Json{{"asset", "12"}, {"dept", "経理"}, {"lent", false}}, std::nullopt};
  for (auto _ : state) {
    auto updated = ledger::update_key_memo(app, edit);
    if (!updated) state.SkipWithError(updated.error().c_str());
  }
}
BENCHMARK(BM_UpdateKeyMemo)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_ExportLedgerCsv(benchmark::State& state) {
  const auto app = ledger_of(static_cast<std::size_t>(state.range(0)));
  // The path is fixed, so the first iteration creates the file and later ones write over it.
  const auto path = app.shell->app_data_dir() / "ledger.csv";
  const std::vector<std::string> headers{"別名", "機種名", "AAGUID", "種類", "色", "タグ", "メモ", "登録日時", "最終接続日時", "更新日時"};
  const ledger::CsvLabels labels{"はい", "いいえ", " (削除済み)"};
  for (auto _ : state) {
    auto written = ledger::export_ledger_csv(app, path, headers, labels);
    if (!written) state.SkipWithError(written.error().c_str());
  }
  state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(path));
}
BENCHMARK(BM_ExportLedgerCsv)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// 2,000 FIDO2 records, the connected key's anchor the last of them: silent probes of at most eight ids,
// then one touched request for the id found.
void BM_IdentifyAmong2000Fido2Records(benchmark::State& state) {
  auto bus = std::make_shared<virtual_key::VirtualBus>();
  auto key = *bus->plug("fido2");
  qxv_fido_core::hid::set_hid_backend(bus);
  // Clears the process-wide device selection, so a choice made earlier cannot steer the requests
  // away from the virtual key.
  qxv_fido_core::fido::SELECTED_DEVICE.set(std::nullopt);
  const qxv_fido_core::EventSink sink{nullptr, qxv_fido_core::noop_event_sink};
  // The anchor is registered before the ledger is built because the credential id it returns has
  // to go into the last record.
  auto anchor = qxv_fido_core::execute_request(qxv_fido_core::kind::RegisterKeyAnchor{{}, std::nullopt, false, true}, sink);
  if (!anchor) {
    state.SkipWithError(anchor.error().c_str());
    return;
  }
  const auto app = bench_app("identify");
  ledger::KeyRecords records;
  for (std::size_t i = 0; i < 1999; ++i) records.push_back(sample_record(i));
  auto own = sample_record(1999);
  // The reply is read as raw bytes and stored as hex, the same form hex_id gives the other 1,999
  // records.
  own.credential_id = corvyn::hex_encode(anchor->get<std::vector<std::uint8_t>>());
  records.push_back(own);
  (void)ledger::write_key_store(*ledger::key_store_path(app), records);

  std::size_t assertions = 0;
  for (auto _ : state) {
    // Emptied in each iteration, so the count below covers a single identification and not the sum
    // of all so far.
    key->clear_command_log();
    auto found = ledger::identify_connected_key(app, std::nullopt);
    // The order matters: first a failed call, then a success without a match, and only then is the
    // record dereferenced to compare its id.
    if (!found || !*found || (*found)->id != own.id) {
      state.SkipWithError("the key was not identified");
      break;
    }
    // 0x02 is the CTAP2 command getAssertion. At eight ids per probe, covering 2,000 ids takes at
    // least 250 probes. The counter reports the last iteration, not an average.
    assertions = key->count_commands(0x02);
  }
  state.counters["getAssertion"] = static_cast<double>(assertions);
  // The backend is process-wide, so the virtual bus is taken out again once the measurement is
  // over.
  qxv_fido_core::hid::set_hid_backend(nullptr);
}
// Wall-clock time is used so that waiting for the key counts too, which CPU time of this thread
// would leave out.
BENCHMARK(BM_IdentifyAmong2000Fido2Records)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
