/*
 * Compares the counts a key announces in a reply with what the request and earlier replies make
 * plausible. The request's command byte chooses the rule: a credential-metadata reply is not
 * checked but teaches the object the key's capacity, other credential-management replies are held
 * to that capacity, and an assertion reply is held to the length of the allow list. Because the
 * capacity is remembered between calls, one object must serve one key, and the metadata has to be
 * read before a listing for the tighter limit to apply.
 */
#include "model/announced_counts.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <string_view>

#include "model/cbor_members.h"

namespace qxv_fido_core::fido {
namespace {

constexpr std::uint8_t kGetAssertion = 0x02;
constexpr std::uint8_t kCredentialManagement = 0x0A;
constexpr std::uint8_t kCredentialManagementPreview = 0x41;
constexpr std::uint8_t kMajorArray = 4;

// Request members.
constexpr std::uint64_t kSubCommand = 0x01;  // credential management
constexpr std::uint64_t kAllowList = 0x03;   // getAssertion
constexpr std::uint64_t kGetCredsMetadata = 0x01;

// Reply members.
constexpr std::uint64_t kExistingCredentials = 0x01;   // getCredsMetadata
constexpr std::uint64_t kRemainingCredentials = 0x02;  // getCredsMetadata
constexpr std::uint64_t kTotalRps = 0x05;              // enumerateRPsBegin
constexpr std::uint64_t kTotalCredentials = 0x09;      // enumerateCredentialsBegin
constexpr std::uint64_t kNumberOfCredentials = 0x05;   // getAssertion

// Takes the first occurrence that reads as an unsigned integer. A missing member and one of
// another type both give nullopt, and the outcome of the walk itself is dropped.
std::optional<std::uint64_t> unsigned_member(std::span<const std::uint8_t> map, std::uint64_t wanted) {
  std::optional<std::uint64_t> found;
  (void)for_each_cbor_member(map, [&](std::uint64_t key, std::span<const std::uint8_t> value) -> corvyn::Result<void> {
    if (key == wanted && !found) found = read_cbor_unsigned(value);
    return {};
  });
  return found;
}

// The number of entries of the definite array under `wanted`, when there is one.
std::optional<std::uint64_t> array_length_member(std::span<const std::uint8_t> map, std::uint64_t wanted) {
  std::optional<std::uint64_t> found;
  (void)for_each_cbor_member(map, [&](std::uint64_t key, std::span<const std::uint8_t> value) -> corvyn::Result<void> {
    if (key != wanted || found) return {};
    // For an array header the argument is the number of entries, so the entries need not be read.
    if (auto header = read_cbor_header(value); header && header->major == kMajorArray) found = header->argument;
    return {};
  });
  return found;
}

struct CountedMember {
  std::uint64_t key;
  std::string_view name;
};

// Every occurrence of the members counted (a repeated member is read again by libfido2).
corvyn::Result<void> check_counts(std::span<const std::uint8_t> body, std::span<const CountedMember> members,
                                  std::uint64_t limit, std::string_view limit_reason) {
  return for_each_cbor_member(body, [&](std::uint64_t key, std::span<const std::uint8_t> value) -> corvyn::Result<void> {
    for (const auto& member : members) {
      if (key != member.key) continue;
      const auto count = read_cbor_unsigned(value);
      // A value that is not an unsigned integer is passed over, and a count equal to the limit is
      // still accepted.
      if (count && *count > limit) {
        return corvyn::make_error(
            fmt::format("{} announces {}, more than {} ({})", member.name, *count, limit_reason, limit));
      }
    }
    return {};
  });
}

}  // namespace

corvyn::Result<void> AnnouncedCountLimits::check(std::span<const std::uint8_t> request,
                                                 std::span<const std::uint8_t> body) {
  if (request.empty()) return {};
  const std::uint8_t command = request[0];
  const auto parameters = request.subspan(1);

  if (command == kCredentialManagement || command == kCredentialManagementPreview) {
    // An absent subcommand compares unequal to the constant, so such a request is treated like a
    // listing.
    if (unsigned_member(parameters, kSubCommand) == kGetCredsMetadata) {
      const auto existing = unsigned_member(body, kExistingCredentials);
      const auto remaining = unsigned_member(body, kRemainingCredentials);
      if (existing && remaining) {
        // Saturates instead of wrapping: a wrapped sum would be a small number and would make
        // later listings fail.
        const std::uint64_t sum = *existing > std::numeric_limits<std::uint64_t>::max() - *remaining
                                      ? std::numeric_limits<std::uint64_t>::max()
                                      : *existing + *remaining;
        store_capacity_ = sum;
      }
      return {};
    }
    // Both members are looked for whatever the subcommand was, so a listing reply is covered
    // without telling the two kinds apart.
    static constexpr CountedMember kListings[] = {{kTotalRps, "totalRPs"}, {kTotalCredentials, "totalCredentials"}};
    // With 3 existing and 22 remaining the limit is 25, so a totalRPs of 26 is refused. Without
    // metadata, or with a capacity of 50000, the limit is 10000.
    const std::uint64_t limit = std::min(store_capacity_.value_or(kMaxAnnouncedCount), kMaxAnnouncedCount);
    return check_counts(body, kListings, limit, "the key can hold");
  }

  if (command == kGetAssertion) {
    static constexpr CountedMember kAssertions[] = {{kNumberOfCredentials, "numberOfCredentials"}};
    const auto allowed = array_length_member(parameters, kAllowList);
    // An allow list of 3 entries refuses a numberOfCredentials of 4. An absent or empty list names
    // no credentials, so only the general limit applies.
    if (allowed && *allowed > 0) {
      return check_counts(body, kAssertions, std::min(*allowed, kMaxAnnouncedCount), "the request allowed");
    }
    return check_counts(body, kAssertions, kMaxAnnouncedCount, "the key can hold");
  }
  return {};
}

}  // namespace qxv_fido_core::fido
