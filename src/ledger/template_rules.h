#pragma once
// What a ledger template and a custom value may be: the save rules of a template, the rules of one value,
// and the check of a record's whole set of custom values.
#include <optional>
#include <string>
#include <string_view>

#include "corvyn/json.h"
#include "corvyn/result.h"
#include "ledger/key_store.h"
#include "ledger/ledger_template.h"

namespace corvyn_key_manager_lib::ledger {

inline constexpr std::size_t kMaxTemplateFields = 50;
inline constexpr std::size_t kMaxLabelLength = 64;
inline constexpr std::size_t kMaxSelectOptions = 100;
inline constexpr std::uint32_t kMaxTextLength = 2000;

// Unicode code points of a UTF-8 text.
std::size_t code_point_count(std::string_view text);
// Lower case by the Unicode rules (not only ASCII).
std::string unicode_lower(std::string_view text);

// The template to store when `requested` is saved over `stored` at `now`, or "TEMPLATE_INVALID: ...".
corvyn::Result<LedgerTemplate> validate_ledger_template(const LedgerTemplate& stored, const LedgerTemplate& requested,
                                                        const std::string& now);

// The normalised value, none when the field has no value, or "TEMPLATE_INVALID: ...".
corvyn::Result<std::optional<corvyn::Json>> validate_custom_field_value(const CustomFieldDef& field,
                                                                        const corvyn::Json& value);

// The record's values after checking `incoming` against the active fields; values of archived and unknown
// ids are carried over from `current` unchecked.
corvyn::Result<CustomValues> validate_custom_fields(const std::vector<CustomFieldDef>& fields, const CustomValues& current,
                                                    const CustomValues& incoming);

// Reads "year-month-day" as a real calendar date (a year of one to four digits, or signed and within 32 bits).
bool is_calendar_date(std::string_view text);

}  // namespace corvyn_key_manager_lib::ledger
