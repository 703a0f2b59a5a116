#pragma once
// The health check: one pass over the selected key that rates its PIN, minimum PIN length, fingerprints,
// passkey storage and whether it still registers and signs correctly, and finds it in the user's ledger.
// Progress goes to the caller's sink as "health-check-progress" events.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvyn/result.h"
#include "qxv_fido_core/records.h"
#include "qxv_fido_core/requests.h"
#include "qxv_fido_core/service.h"

namespace qxv_fido_core::fido {

// Fixed once shipped: every live test leaves a credential under it on the user's key.
inline constexpr std::string_view HEALTH_RP_ID = "health.keystead.corvyn.app";
inline constexpr std::string_view HEALTH_RP_NAME = "Corvyn Health Check";
inline constexpr std::string_view kHealthUserName = "health-check";
inline constexpr std::string_view kHealthUserDisplayName = "Corvyn Keystead Manager";

void emit_health_check_progress(const EventSink& sink, std::string_view step);

// A wrong, blocked or authentication-blocked PIN: the check ends instead of rating the key.
bool is_fatal_health_error(std::string_view text);

enum class PinQuality { Ok, Repeated, Sequential, Pattern };
// On the PIN as Unicode scalar values.
PinQuality pin_quality(std::u32string_view pin);

HealthCheckItemDto make_health_item(std::string id, HealthLevel level, std::string code);

// The highest level among ok, warn and action items; "ok" when none counts.
HealthLevel overall_health_level(const std::vector<HealthCheckItemDto>& items);

// Where the key stands in the ledger.
struct LedgerMatch {
  enum class Kind { Registered, SameModel, NotRegistered, Empty } kind = Kind::Empty;
  const HealthLedgerEntry* entry = nullptr;  // Registered
  std::uint32_t same_model_count = 0;        // SameModel
};

// The live registration and sign-in's outcome: an item code and, for failures, their text.
struct LiveOutcome {
  std::string code;
  std::optional<std::string> detail;
};

// What the steps found, rated into the report's items (pure).
struct HealthFindings {
  DeviceInfoDto info;
  bool use_pin = false;
  std::optional<std::size_t> pin_length;  // characters; when the PIN was used
  PinQuality quality = PinQuality::Ok;
  std::optional<std::int32_t> pin_retries;
  std::optional<corvyn::Result<PasskeyMetadataDto>> passkeys;  // read when the PIN could be used
  std::optional<corvyn::Result<std::size_t>> fingerprints;     // enrolled count, likewise
  LiveOutcome live;
  LedgerMatch ledger;
};
std::vector<HealthCheckItemDto> health_items(const HealthFindings& findings);

corvyn::Result<HealthCheckReportDto> perform_health_check(const std::vector<HealthLedgerEntry>& entries,
                                                          const std::optional<std::string>& pin,
                                                          const std::optional<std::string>& registered_record_id,
                                                          const EventSink& sink);

}  // namespace qxv_fido_core::fido
