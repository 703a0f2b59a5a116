/*
 * Finds an id from a list that the connected key holds, using getAssertion requests with user
 * presence off. The limits in the key's getInfo decide how the ids are cut into chunks. The chunks
 * wait in a queue and are asked front to back; one refused as too long returns to the front as two
 * halves. The first chunk with a held id ends the search.
 */
#include "operations/anchor_probe.h"

#include <deque>
#include <memory>
#include <string_view>

#include "transport/assertion.h"
#include "model/pin.h"
#include "operations/key_anchor.h"
#include "transport/pin_protocol_one.h"

namespace qxv_fido_core::fido {
namespace {

// A 64-byte id counts as 64 + 24 = 88 bytes of the message budget.
std::size_t id_cost(const Bytes& id) { return id.size() + kIdDescriptorOverhead; }

bool refused_as_too_long(int result) { return result == FIDO_ERR_LIMIT_EXCEEDED || result == FIDO_ERR_REQUEST_TOO_LARGE; }

// One getAssertion with user presence off over `chunk`: the held id, none, or the libfido2 result.
struct ChunkAnswer {
  // FIDO_OK with `held` empty means the key answered and no held id was found; with another result
  // `held` stays empty.
  int result = FIDO_OK;
  std::optional<Bytes> held;
};

ChunkAnswer ask_chunk(fido_dev_t* device, const std::vector<Bytes>& chunk, const char* pin) {
  auto challenge = new_anchor_challenge();
  if (!challenge) return {FIDO_ERR_INTERNAL, std::nullopt};
  auto [assertion, r] = get_assertion(device, {.rp_id = ANCHOR_RP_ID, .challenge = *challenge, .allow_list = chunk,
                                                 .up = FIDO_OPT_FALSE, .pin = pin});
  // No match is an ordinary answer here, so it becomes FIDO_OK without an id and the probe moves
  // on to the next chunk.
  if (r == FIDO_ERR_NO_CREDENTIALS) return {FIDO_OK, std::nullopt};
  if (r != FIDO_OK) return {r, std::nullopt};
  if (fido_assert_count(assertion.get()) == 0) return {FIDO_OK, std::nullopt};
  // The pointer belongs to the assertion, which is freed on return, so the id is copied out below.
  const unsigned char* id = fido_assert_id_ptr(assertion.get(), 0);
  const std::size_t length = fido_assert_id_len(assertion.get(), 0);
  // A key may leave out the id when the list held only one.
  if (id == nullptr || length == 0) return {FIDO_OK, chunk.size() == 1 ? std::optional<Bytes>(chunk.front()) : std::nullopt};
  return {FIDO_OK, Bytes(id, id + length)};
}

}  // namespace

bool info_always_uv(const fido_cbor_info_t* info) {
  // Without getInfo data, or without the option in it, the probe runs without a PIN.
  if (info == nullptr) return false;
  char** names = fido_cbor_info_options_name_ptr(info);
  const bool* values = fido_cbor_info_options_value_ptr(info);
  for (std::size_t i = 0; i < fido_cbor_info_options_len(info); ++i) {
    if (names[i] != nullptr && std::string_view(names[i]) == "alwaysUv") return values[i];
  }
  return false;
}

CredentialListLimits credential_list_limits(const fido_cbor_info_t* info) {
  CredentialListLimits limits;
  if (info == nullptr) return limits;
  limits.max_count = static_cast<std::size_t>(fido_cbor_info_maxcredcntlst(info));
  limits.max_id_length = static_cast<std::size_t>(fido_cbor_info_maxcredidlen(info));
  // A size of 0 would leave no budget at all, so the default of 1024 stays in place.
  if (const auto size = fido_cbor_info_maxmsgsiz(info); size != 0) limits.max_message_size = static_cast<std::size_t>(size);
  return limits;
}

CredentialChunks chunk_credential_ids(const std::vector<Bytes>& ids, const CredentialListLimits& limits) {
  CredentialChunks out;
  // Room for at least one id per request, however small the key says its messages are.
  const std::size_t budget = limits.max_message_size > kRequestOverhead ? limits.max_message_size - kRequestOverhead : 0;
  std::vector<Bytes> chunk;
  std::size_t used = 0;
  for (const auto& id : ids) {
    if (limits.max_id_length != 0 && id.size() > limits.max_id_length) {
      out.skipped = true;
      continue;
    }
    // At the default size the budget is 1024 - 256 = 768 bytes. Eight 64-byte ids use 8 * 88 =
    // 704; a ninth would make 792, so it opens the next chunk.
    const bool full = (limits.max_count != 0 && chunk.size() >= limits.max_count) || used + id_cost(id) > budget;
    // An empty chunk takes its first id even over budget, so no id is lost to the message size and
    // no empty chunk is stored.
    if (!chunk.empty() && full) {
      out.chunks.push_back(std::move(chunk));
      chunk.clear();
      used = 0;
    }
    chunk.push_back(id);
    used += id_cost(id);
  }
  if (!chunk.empty()) out.chunks.push_back(std::move(chunk));
  return out;
}

corvyn::Result<std::optional<Bytes>> probe_anchor_credentials(OpenedFidoKey& key, const std::vector<Bytes>& ids,
                                                              const std::optional<std::string>& pin,
                                                              const std::string& missing_pin_text,
                                                              const ProbeFailureText& failure_text) {
  // Borrowed from `pin`, and left null unless the key demands user verification, even if the
  // caller gave a PIN.
  const char* probe_pin = nullptr;
  if (info_always_uv(key.info.get())) {
    if (!pin_present(pin)) return corvyn::make_error(missing_pin_text);
    probe_pin = pin->c_str();
  }
  auto chunks = chunk_credential_ids(ids, credential_list_limits(key.info.get())).chunks;
  std::deque<std::vector<Bytes>> pending(std::make_move_iterator(chunks.begin()), std::make_move_iterator(chunks.end()));
  while (!pending.empty()) {
    std::vector<Bytes> chunk = std::move(pending.front());
    pending.pop_front();
    const auto answer = ask_chunk(key.device.get(), chunk, probe_pin);
    if (answer.result == FIDO_OK) {
      if (answer.held) return answer.held;
      continue;
    }
    // A single id cannot be halved, so its refusal falls through to the error below.
    if (refused_as_too_long(answer.result) && chunk.size() > 1) {
      const auto half = chunk.begin() + static_cast<std::ptrdiff_t>(chunk.size() / 2);
      // The second half is pushed first so that the first half ends up in front and the ids keep
      // their order. Five ids become two, then three; both halves are non-empty, so the splitting
      // ends.
      pending.emplace_front(half, chunk.end());
      pending.emplace_front(chunk.begin(), half);
      continue;
    }
    return corvyn::make_error(failure_text(answer.result));
  }
  return std::optional<Bytes>();
}

}  // namespace qxv_fido_core::fido
