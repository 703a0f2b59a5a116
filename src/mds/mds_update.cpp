#include "mds/mds_update.h"

#include <fmt/format.h>

#include <filesystem>

#include "corvyn/date_time.h"
#include "data_files_lock.h"
#include "mds/mds_cache.h"
#include "mds/mds_download.h"
#include "mds/mds_payload.h"
#include "mds/mds_settings.h"
#include "mds/mds_verify.h"

namespace corvyn_key_manager_lib::mds {
namespace {

// Put back a missing mds.jwt for the download already indexed; a failure changes nothing that counts.
void restore_missing_blob(const AppHandle& app, const std::string& body) {
  auto path = mds_jwt_path(app);
  if (!path) return;
  std::error_code error;
  if (std::filesystem::exists(std::filesystem::status(*path, error))) return;
  (void)write_mds_file(*path, body);
}

}  // namespace

Json to_json(const MdsUpdateResult& result) {
  return Json{{"status", to_json(result.status)}, {"updated", result.updated}};
}

corvyn::Result<MdsUpdateResult> install_mds_blob(const AppHandle& app, const std::string& body,
                                                 std::chrono::system_clock::time_point now) {
  const auto settings = mds_settings();
  auto verified = verify_mds_token(body, VerifyContext{settings.trust_anchor, settings.signer_name, now});
  if (!verified) return corvyn::make_error(verified.error());
  auto index = build_mds_index(verified->payload, corvyn::format_rfc3339(corvyn::to_utc(now)));
  if (!index) return corvyn::make_error(index.error());

  // One install at a time, in this process and in every other one on the data directory: each compares
  // against what the one before it installed, so a slower one cannot put an older download back.
  auto lock = lock_data_files(app);
  if (!lock) return corvyn::make_error(lock.error());
  auto stored = load_mds_cache(app);
  if (auto on_disk = read_mds_cache_file(app); on_disk && (!stored || on_disk->no > stored->no)) {
    install_mds_cache(app, on_disk);  // another instance installed a newer download since this one read it
    stored = std::move(on_disk);
  }
  if (stored && index->no < stored->no) {
    return corvyn::make_error(fmt::format(
        "MDS_ROLLBACK: 保存済みのデータ (No.{}) より古いデータ (No.{}) が配信されたため、更新しませんでした。",
        stored->no, index->no));
  }
  if (stored && index->no == stored->no) {
    restore_missing_blob(app, body);
    return MdsUpdateResult{mds_status_from_cache(stored.get(), today_utc_date()), false};
  }

  const std::string json = serialize_mds_cache(*index);
  auto json_path = mds_json_path(app);
  if (!json_path) return corvyn::make_error(json_path.error());
  auto jwt_path = mds_jwt_path(app);
  if (!jwt_path) return corvyn::make_error(jwt_path.error());
  // The download first, then the index: a failed index write leaves an index older than mds.jwt, which
  // the next update of the same download rebuilds, never an index whose statements mds.jwt lacks.
  if (auto written = write_mds_file(*jwt_path, body); !written) return corvyn::make_error(written.error());
  if (auto written = write_mds_file(*json_path, json); !written) return corvyn::make_error(written.error());
  auto installed = std::make_shared<const MdsCache>(std::move(*index));
  install_mds_cache(app, installed);
  return MdsUpdateResult{mds_status_from_cache(installed.get(), today_utc_date()), true};
}

corvyn::Result<MdsUpdateResult> update_mds_blob(const AppHandle& app) {
  auto body = download_mds_blob(mds_settings());
  if (!body) return corvyn::make_error(body.error());
  return install_mds_blob(app, *body, corvyn::process_wall_clock()->now());
}

}  // namespace corvyn_key_manager_lib::mds
