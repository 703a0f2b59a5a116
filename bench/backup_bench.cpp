// Backups: the password key derivation (100,000 PBKDF2-HMAC-SHA256 iterations) that every password export and
// import pays on its blocking task, sealing and opening the payload of a 1,000-record ledger, and writing the
// payload of an export that carries 30,000 or 100,000 fingerprint names.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <string>

#include "backup/backup_crypto.h"
#include "backup/backup_file.h"

namespace {

namespace backup = corvyn_key_manager_lib::backup;

// Every input is built before the timed loop and every result goes to DoNotOptimize, so only the
// backup calls are timed and none can be dropped as unused. ledger_of supplies both payload
// benchmarks, with records for the seal-and-open round trip and with none for the fingerprint
// names, which are added on top. Sealing uses a fixed key, so the cost of deriving one stays out
// of its figures.
void BM_PasswordKeyDerivation(benchmark::State& state) {
  const std::array<std::uint8_t, 32> salt{};
  for (auto _ : state) benchmark::DoNotOptimize(backup::derive_backup_password_key("correct horse battery", salt));
}
BENCHMARK(BM_PasswordKeyDerivation)->Unit(benchmark::kMillisecond);

backup::BackupPayload ledger_of(std::size_t count) {
  backup::BackupPayload payload;
  payload.exported_at = "2026-04-01T09:30:00+00:00";
  for (std::size_t i = 0; i < count; ++i) {
    corvyn_key_manager_lib::ledger::RegisteredKeyRecord r;
    r.id = "record-" + std::to_string(i);
    r.credential_id = std::string(96, 'a') + std::to_string(i);
    r.nickname = "Key " + std::to_string(i);
    r.registered_at = r.last_connected_at = "2026-01-01T00:00:00+00:00";
    payload.keys.push_back(std::move(r));
  }
  return payload;
}

void BM_SealAndOpenLedger(benchmark::State& state) {
  const auto plaintext = *backup::serialize_backup_payload(ledger_of(static_cast<std::size_t>(state.range(0))));
  // A view into plaintext's buffer, so plaintext must stay alive and unchanged while the loop
  // runs.
  const std::span bytes(reinterpret_cast<const std::uint8_t*>(plaintext.data()), plaintext.size());
  backup::BackupKey key{};
  key[0] = 1;
  for (auto _ : state) {
    auto sealed = backup::seal_backup_payload(key, bytes);
    auto opened = backup::decrypt_backup(key, sealed->nonce, sealed->ciphertext);
    auto parsed = backup::parse_backup_payload(opened->text());
    benchmark::DoNotOptimize(parsed);
  }
  // The plaintext counts once per iteration, although it is sealed, opened and parsed in that
  // time.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * plaintext.size()));
}
BENCHMARK(BM_SealAndOpenLedger)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_SerializeFingerprintNames(benchmark::State& state) {
  backup::BackupPayload payload = ledger_of(0);
  for (std::int64_t i = 0; i < state.range(0); ++i) {
    // The modulus is prime and larger than any i used here, so the keys cannot collide, and they
    // come scattered rather than ascending: 0, 1 and 2 give 00000000, 9e3779b1 and 3c6ef367.
    payload.fingerprint_names[fmt::format("{:08x}", i * 2654435761u % 4294967291u)] = fmt::format("Finger {}", i);
  }
  for (auto _ : state) benchmark::DoNotOptimize(backup::serialize_backup_payload(payload));
  state.counters["names"] = static_cast<double>(payload.fingerprint_names.size());
}
BENCHMARK(BM_SerializeFingerprintNames)->Arg(30000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
