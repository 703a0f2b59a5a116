// U2F over CTAPHID_MSG: VERSION, REGISTER and AUTHENTICATE (check-only 0x07, enforce 0x03, don't-enforce
// 0x08). A request that needs the user answers "conditions not satisfied" until the key has been touched.
#include "virtual_key/auth_data.h"
#include "virtual_key/commands.h"

namespace virtual_key {
namespace {

enum Sw : std::uint16_t {
  kSwNoError = 0x9000,
  kSwConditionsNotSatisfied = 0x6985,
  kSwWrongData = 0x6A80,
  kSwWrongLength = 0x6700,
  kSwClaNotSupported = 0x6E00,
  kSwInsNotSupported = 0x6D00,
  kSwIncorrectP1P2 = 0x6A86,
};

enum Ins : std::uint8_t { kRegister = 0x01, kAuthenticate = 0x02, kVersion = 0x03 };
enum AuthMode : std::uint8_t { kEnforce = 0x03, kCheckOnly = 0x07, kDontEnforce = 0x08 };

struct Apdu {
  std::uint8_t cla = 0, ins = 0, p1 = 0, p2 = 0;
  Bytes data;
};

// Short (Lc one byte) and extended (00 Lc1 Lc2) encodings, with or without Le.
std::optional<Apdu> parse_apdu(std::span<const std::uint8_t> a) {
  if (a.size() < 4) return std::nullopt;
  Apdu apdu{a[0], a[1], a[2], a[3], {}};
  if (a.size() == 4) return apdu;
  std::size_t lc = 0, offset = 0;
  // A zero fifth byte means the extended form only when two length bytes follow; 00 01 00 gives an
  // lc of 256. A shorter request falls to the short form with Lc 0.
  if (a[4] == 0 && a.size() >= 7) {
    lc = (std::size_t{a[5]} << 8) | a[6];
    offset = 7;
    if (lc == 0 && a.size() == 7) return apdu;  // 00 Le1 Le2: no data
  } else {
    lc = a[4];
    offset = 5;
    if (a.size() == 5) return apdu;  // Le only
  }
  // Checked before the subtraction below, which would wrap round on a truncated request.
  if (a.size() < offset + lc) return std::nullopt;
  const std::size_t rest = a.size() - offset - lc;
  // Up to three trailing bytes pass as Le; their value is not used.
  if (rest > 3) return std::nullopt;
  apdu.data.assign(a.begin() + static_cast<std::ptrdiff_t>(offset),
                   a.begin() + static_cast<std::ptrdiff_t>(offset + lc));
  return apdu;
}

// Puts the status in the reply and in out_sw, so the command log can have it without parsing:
// 0x6985 appends 69 85.
Bytes with_sw(Bytes data, std::uint16_t sw, std::uint16_t& out_sw) {
  out_sw = sw;
  data.push_back(static_cast<std::uint8_t>(sw >> 8));
  data.push_back(static_cast<std::uint8_t>(sw));
  return data;
}

Bytes u2f_register(CommandContext& ctx, const Apdu& apdu, std::uint16_t& sw) {
  if (apdu.data.size() != 64) return with_sw({}, kSwWrongLength, sw);
  // Polled once the length is right and before a key is made, so a refused request stores nothing
  // and a malformed one uses up no touch.
  if (!ctx.poll_user_presence()) return with_sw({}, kSwConditionsNotSatisfied, sw);
  KeyState& s = ctx.state();
  const std::span<const std::uint8_t> challenge(apdu.data.data(), 32);
  const std::span<const std::uint8_t> application(apdu.data.data() + 32, 32);
  Credential c;
  c.id = random_bytes(64);
  c.rp_id_hash.assign(application.begin(), application.end());
  c.key = KeyPair::generate(kAlgEs256);
  c.u2f = true;
  c.created = ++s.created_counter;
  s.credentials.push_back(c);
  const Bytes public_key = c.key.public_raw();
  // The order is fixed by U2F: the client rebuilds these bytes from its own challenge and
  // application hash to check the attestation signature.
  Bytes signed_data = concat({Bytes{0x00}, application, challenge, c.id, public_key});
  Bytes response = concat({Bytes{0x05}, public_key, Bytes{static_cast<std::uint8_t>(c.id.size())}, c.id,
                           s.u2f_attestation_certificate, s.u2f_attestation_key.sign(signed_data)});
  return with_sw(std::move(response), kSwNoError, sw);
}

Bytes u2f_authenticate(CommandContext& ctx, const Apdu& apdu, std::uint16_t& sw) {
  // The first test guards the read of data[64], the handle length; a 64-byte handle needs exactly
  // 129 bytes.
  if (apdu.data.size() < 65 || apdu.data.size() != 65u + apdu.data[64]) return with_sw({}, kSwWrongLength, sw);
  if (apdu.p1 != kEnforce && apdu.p1 != kCheckOnly && apdu.p1 != kDontEnforce)
    return with_sw({}, kSwIncorrectP1P2, sw);
  KeyState& s = ctx.state();
  const std::span<const std::uint8_t> challenge(apdu.data.data(), 32);
  const std::span<const std::uint8_t> application(apdu.data.data() + 32, 32);
  const std::span<const std::uint8_t> handle(apdu.data.data() + 65, apdu.data[64]);
  const Credential* c = s.find_credential(handle);
  // A handle works just for the application it was registered with; a wrong application gets the
  // same answer as an unknown handle.
  if (c == nullptr || c->key.alg() != kAlgEs256 ||
      !std::equal(c->rp_id_hash.begin(), c->rp_id_hash.end(), application.begin(), application.end()))
    return with_sw({}, kSwWrongData, sw);
  // For check-only this status means the handle is known. It returns before the poll and the
  // counter, so probing uses up neither a touch nor a count.
  if (apdu.p1 == kCheckOnly) return with_sw({}, kSwConditionsNotSatisfied, sw);
  const bool present = apdu.p1 == kEnforce;
  if (present && !ctx.poll_user_presence()) return with_sw({}, kSwConditionsNotSatisfied, sw);
  const std::uint8_t flags = present ? kFlagUp : 0;
  // The counter belongs to the key, not to one credential, and moves when a signature is about to
  // be made.
  const std::uint32_t counter = ++s.sign_count;
  Bytes head = auth_data(application, flags, counter, std::nullopt, std::nullopt);  // app | flags | counter
  // The signature covers the application hash, but the reply leaves it out: dropping 32 bytes
  // keeps one flag byte and the four counter bytes.
  Bytes response(head.begin() + 32, head.end());
  Bytes signature = c->key.sign(concat({head, challenge}));
  response.insert(response.end(), signature.begin(), signature.end());
  return with_sw(std::move(response), kSwNoError, sw);
}

}  // namespace

Bytes handle_u2f(CommandContext& ctx, std::span<const std::uint8_t> payload, U2fRequestInfo& info, std::uint16_t& sw) {
  auto apdu = parse_apdu(payload);
  if (!apdu) return with_sw({}, kSwWrongLength, sw);
  // Filled before the class check, so the log names the instruction of a refused request too.
  info.ins = apdu->ins;
  info.p1 = apdu->p1;
  if (apdu->cla != 0) return with_sw({}, kSwClaNotSupported, sw);
  switch (apdu->ins) {
    case kVersion:
      if (!apdu->data.empty()) return with_sw({}, kSwWrongLength, sw);
      return with_sw(Bytes{'U', '2', 'F', '_', 'V', '2'}, kSwNoError, sw);
    case kRegister: return u2f_register(ctx, *apdu, sw);
    case kAuthenticate: return u2f_authenticate(ctx, *apdu, sw);
    default: return with_sw({}, kSwInsNotSupported, sw);
  }
}

}  // namespace virtual_key
