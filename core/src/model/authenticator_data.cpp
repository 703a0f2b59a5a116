/*
 * Turns raw authenticator data and attestation statements into plain structures that own their
 * bytes. CBOR found in them is first measured by the bounds check and only then decoded by
 * libcbor, through one helper that also reports the item's length. The authenticator data parser
 * uses that length to step through a shrinking view, `rest`, so its parts must be taken in their
 * wire order; whatever remains at the end is an error.
 */
#include "model/authenticator_data.h"

#include <fmt/format.h>

#include "corvyn/cbor_bounds.h"
#include "transport/cbor_item.h"

namespace qxv_fido_core::fido {
namespace {

constexpr std::size_t kRpIdHashSize = 32;
constexpr std::size_t kAaguidSize = 16;
constexpr std::size_t kFixedPartSize = kRpIdHashSize + 1 + 4;

// One CBOR item at the start of `bytes`, checked before libcbor sees it; `length` receives its size.
corvyn::Result<CborItem> decode_bounded(std::span<const std::uint8_t> bytes, std::size_t& length) {
  auto bounded = corvyn::check_cbor_bounds(bytes, corvyn::kKeyReplyCborDepth);
  if (!bounded) return corvyn::make_error(bounded.error());
  length = *bounded;
  // Only the measured item is handed to libcbor. Bytes behind it are left to the caller, who
  // learns from `length` where they begin.
  return cbor_decode(bytes.first(length));
}

// Works for definite strings only, since a chunked string has no single buffer; callers test
// is_definite_text first.
std::string text_of(const cbor_item_t* item) {
  return std::string(reinterpret_cast<const char*>(cbor_string_handle(item)), cbor_string_length(item));
}

bool is_definite_text(const cbor_item_t* item) { return cbor_isa_string(item) && cbor_string_is_definite(item); }

// `map` must already be known to be a map. The first matching key wins, keys of other types are
// passed over, and the returned pointer is borrowed from the map, so it must not outlive the
// decoded item.
const cbor_item_t* find_text_key(const cbor_item_t* map, std::string_view key) {
  const cbor_pair* pairs = cbor_map_handle(map);
  for (std::size_t i = 0; i < cbor_map_size(map); ++i) {
    if (is_definite_text(pairs[i].key) && text_of(pairs[i].key) == key) return pairs[i].value;
  }
  return nullptr;
}

}  // namespace

corvyn::Result<AuthenticatorData> parse_authenticator_data(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kFixedPartSize) {
    return corvyn::make_error(fmt::format("authenticator data too short ({} bytes)", bytes.size()));
  }
  AuthenticatorData data;
  data.rp_id_hash.assign(bytes.begin(), bytes.begin() + kRpIdHashSize);
  data.flags = bytes[kRpIdHashSize];
  // Big-endian, right behind the flags at byte 32: 00 00 01 02 gives 258. The size check above
  // covers byte 36, the last one read.
  data.sign_count = (std::uint32_t{bytes[33]} << 24) | (std::uint32_t{bytes[34]} << 16) |
                    (std::uint32_t{bytes[35]} << 8) | std::uint32_t{bytes[36]};
  auto rest = bytes.subspan(kFixedPartSize);

  if (data.has(kFlagAttestedCredentialData)) {
    if (rest.size() < kAaguidSize + 2) return corvyn::make_error("attested credential data cut short");
    AttestedCredentialData attested;
    attested.aaguid.assign(rest.begin(), rest.begin() + kAaguidSize);
    // Two bytes, big-endian: 01 00 means an id of 256 bytes.
    const std::size_t id_length = (std::size_t{rest[kAaguidSize]} << 8) | rest[kAaguidSize + 1];
    rest = rest.subspan(kAaguidSize + 2);
    if (rest.size() < id_length) return corvyn::make_error("credential id cut short");
    attested.credential_id.assign(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(id_length));
    rest = rest.subspan(id_length);
    std::size_t key_length = 0;
    auto key = decode_bounded(rest, key_length);
    if (!key) return corvyn::make_error(fmt::format("credential public key: {}", key.error()));
    // The key is kept as its original COSE bytes. Decoding it serves only to reject malformed CBOR
    // and to find its end.
    attested.public_key_cose.assign(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(key_length));
    rest = rest.subspan(key_length);
    data.attested = std::move(attested);
  }

  if (data.has(kFlagExtensionData)) {
    std::size_t length = 0;
    auto extensions = decode_bounded(rest, length);
    if (!extensions) return corvyn::make_error(fmt::format("extensions: {}", extensions.error()));
    if (!cbor_isa_map(extensions->get())) return corvyn::make_error("extensions are not a map");
    const cbor_pair* pairs = cbor_map_handle(extensions->get());
    for (std::size_t i = 0; i < cbor_map_size(extensions->get()); ++i) {
      // Just the names are collected, not the values; a key that is not definite text is skipped
      // rather than refused.
      if (is_definite_text(pairs[i].key)) data.extension_names.push_back(text_of(pairs[i].key));
    }
    rest = rest.subspan(length);
  }
  // Also catches extension bytes sent without the extension flag, because the block above then
  // leaves them in `rest`.
  if (!rest.empty()) return corvyn::make_error(fmt::format("{} bytes after the authenticator data", rest.size()));
  return data;
}

// Takes off the CBOR byte string header around authenticator data: 58 25 followed by 37 bytes
// yields those 37 bytes.
corvyn::Result<Bytes> unwrap_wrapped_auth_data(std::span<const std::uint8_t> wrapped) {
  std::size_t length = 0;
  auto item = decode_bounded(wrapped, length);
  if (!item) return corvyn::make_error(item.error());
  if (!cbor_isa_bytestring(item->get()) || !cbor_bytestring_is_definite(item->get())) {
    return corvyn::make_error("authenticator data is not a byte string");
  }
  const auto bytes = cbor_bytes_of(item->get());
  // Copied because the view points into the decoded item, which is released on return.
  return Bytes(bytes.begin(), bytes.end());
}

// The three members are independent and optional: an absent one leaves its field at the default,
// while one of the wrong type fails the whole statement.
corvyn::Result<AttestationStatement> parse_attestation_statement(std::span<const std::uint8_t> att_stmt) {
  std::size_t length = 0;
  auto decoded = decode_bounded(att_stmt, length);
  if (!decoded) return corvyn::make_error(decoded.error());
  const cbor_item_t* map = decoded->get();
  if (!cbor_isa_map(map)) return corvyn::make_error("attestation statement is not a map");

  AttestationStatement statement;
  if (const cbor_item_t* alg = find_text_key(map, "alg")) {
    // libcbor returns the magnitude as unsigned 64-bit, so larger values are refused before the
    // cast to a signed type.
    if (cbor_isa_uint(alg) && cbor_get_int(alg) <= static_cast<std::uint64_t>(INT64_MAX)) {
      statement.alg = static_cast<std::int64_t>(cbor_get_int(alg));
    } else if (cbor_isa_negint(alg) && cbor_get_int(alg) <= static_cast<std::uint64_t>(INT64_MAX)) {
      // CBOR stores a negative number n as -1 - n, so a stored 6 means -7. The largest magnitude
      // let through gives INT64_MIN, so the subtraction cannot overflow.
      statement.alg = -1 - static_cast<std::int64_t>(cbor_get_int(alg));
    } else {
      return corvyn::make_error("attestation statement alg is not an integer");
    }
  }
  if (const cbor_item_t* sig = find_text_key(map, "sig")) {
    if (!cbor_isa_bytestring(sig) || !cbor_bytestring_is_definite(sig)) {
      return corvyn::make_error("attestation statement sig is not a byte string");
    }
    const auto bytes = cbor_bytes_of(sig);
    statement.sig.assign(bytes.begin(), bytes.end());
  }
  if (const cbor_item_t* x5c = find_text_key(map, "x5c")) {
    if (!cbor_isa_array(x5c)) return corvyn::make_error("attestation statement x5c is not an array");
    cbor_item_t** certificates = cbor_array_handle(x5c);
    for (std::size_t i = 0; i < cbor_array_size(x5c); ++i) {
      // Checks only that the entry is a byte string; the certificate inside is not parsed. Entries
      // keep the order of the array.
      if (!cbor_isa_bytestring(certificates[i]) || !cbor_bytestring_is_definite(certificates[i])) {
        return corvyn::make_error("attestation statement x5c holds something other than a certificate");
      }
      const auto bytes = cbor_bytes_of(certificates[i]);
      statement.x5c.emplace_back(bytes.begin(), bytes.end());
    }
  }
  return statement;
}

}  // namespace qxv_fido_core::fido
