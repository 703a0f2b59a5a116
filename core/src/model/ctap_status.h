#pragma once
// The CTAP status texts of the core, from one table of status codes: the name and description the developer
// console shows (ctap_status_info), the failure text the classification rules of the key operations match
// (status_error_text), the name carried by libfido2 result texts, and the texts of CTAPHID error packets.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace qxv_fido_core::fido {

// Name and Japanese description of a CTAP status; ("UNKNOWN", "不明なステータス") for a code without a row.
std::pair<std::string_view, std::string_view> ctap_status_info(std::uint8_t status);

// "0x2E CTAP2_ERR_NO_CREDENTIALS (クレデンシャルなし)", the console's status line.
std::string ctap_status_line(std::uint8_t status);

// "response_status err = 0x31 CTAP2_ERR_PIN_INVALID": the failure text of a CTAP status that the rules of
// the key operations can match. Codes the rules never look for by name end with their two digits.
std::string status_error_text(std::uint8_t status);

// The status name the classification rules search for (0x36 is "CTAP2_ERR_PIN_REQUIRED" here, whatever the
// console calls it); "UNKNOWN" for a code without a name.
std::string_view ctap_status_rule_name(int status);

// "CTAPHID_ERR_INVALID_CMD (無効なコマンド)": the text of a CTAPHID error packet's code.
std::string_view ctaphid_error_text(std::uint8_t code);

}  // namespace qxv_fido_core::fido
