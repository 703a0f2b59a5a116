#pragma once
// The members of a CTAP2 message map (a CBOR map whose keys are small unsigned integers), read straight from
// bytes that already passed corvyn::check_cbor_bounds: only the headers looked at are decoded and nothing is
// allocated, so the bridge can look into a reply before libfido2 decodes it.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "corvyn/result.h"

namespace qxv_fido_core::fido {

// A definite CBOR header: its major type, its argument (a length, a count or the value of an integer) and
// the bytes of the header itself.
struct CborHeader {
  std::uint8_t major = 0;
  std::uint64_t argument = 0;
  std::size_t size = 0;
};

// The definite header `bytes` starts with; nothing for an indefinite or malformed one.
std::optional<CborHeader> read_cbor_header(std::span<const std::uint8_t> bytes);

// The value of the unsigned integer `bytes` starts with, in any width; nothing for another item.
std::optional<std::uint64_t> read_cbor_unsigned(std::span<const std::uint8_t> bytes);

// Calls `visit` with every entry of the map `map` starts with (definite or indefinite) whose key is an
// unsigned integer, in order and duplicates included, with the bytes of its value; stops at the first
// error `visit` answers and answers it. Anything but a map has no entries.
corvyn::Result<void> for_each_cbor_member(
    std::span<const std::uint8_t> map,
    const std::function<corvyn::Result<void>(std::uint64_t key, std::span<const std::uint8_t> value)>& visit);

}  // namespace qxv_fido_core::fido
