/*
 * Measures the first CBOR item by reading headers in a loop, without recursion and without
 * building values. A header either finishes an item or pushes an entry on a stack of open
 * containers. A finished item is counted against the innermost entry, which may close that one and
 * then those around it. Once the stack is empty, the read position is the encoded length. The
 * stack never grows past max_depth entries, whatever counts the headers claim.
 */
#include "corvyn/cbor_bounds.h"

#include <fmt/format.h>

#include <limits>
#include <vector>

namespace corvyn {
namespace {

constexpr std::uint8_t kIndefinite = 31;
constexpr std::uint8_t kBreak = 0xFF;
constexpr std::uint64_t kEndless = std::numeric_limits<std::uint64_t>::max();

enum Major : std::uint8_t { kUint, kNegint, kBytes, kText, kArray, kMap, kTag, kSimple };

// One open container: how many items it still waits for (kEndless for an indefinite one, which ends at a
// break), the major type its chunks must have when it is an indefinite string, and for an indefinite map
// whether a key still waits for its value.
struct Open {
  std::uint64_t items_left;
  bool indefinite_string;
  std::uint8_t chunk_major;
  bool value_pending = false;
};

// What one header did: finished an item, or opened a container whose items follow.
enum class Step { kFinished, kOpened };

class Walker {
 public:
  Walker(std::span<const std::uint8_t> bytes, std::size_t max_depth) : bytes_(bytes), max_depth_(max_depth) {}

  Result<std::size_t> run() {
    for (;;) {
      auto step = item();
      if (!step) return make_error(step.error());
      if (*step == Step::kFinished) count_finished_item();
      if (open_.empty()) return pos_;
    }
  }

 private:
  // Cannot wrap below zero, because pos_ moves forward only after the bytes it passes were found
  // to be there.
  std::size_t left() const { return bytes_.size() - pos_; }

  Error cut_short() const { return make_error(fmt::format("CBOR item cut short at byte {}", pos_)); }

  Error malformed(std::size_t at) const {
    return make_error(fmt::format("malformed CBOR header 0x{:02x} at byte {}", bytes_[at], at));
  }

  // The argument of a header with additional information `info` (0-27); moves past its bytes.
  Result<std::uint64_t> argument(std::uint8_t info, std::size_t start) {
    if (info < 24) return std::uint64_t{info};
    if (info > 27) return malformed(start);
    // An info of 24, 25, 26 or 27 means 1, 2, 4 or 8 bytes, most significant first: 0x19 0x01 0x00
    // has info 25 and yields 256.
    const std::size_t width = std::size_t{1} << (info - 24);
    if (left() < width) return cut_short();
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i) value = (value << 8) | bytes_[pos_ + i];
    pos_ += width;
    return value;
  }

  Result<Step> open(std::uint64_t items, bool indefinite_string, std::uint8_t chunk_major) {
    if (open_.size() >= max_depth_) {
      return make_error(fmt::format("CBOR nesting deeper than {} levels at byte {}", max_depth_, pos_));
    }
    open_.push_back(Open{items, indefinite_string, chunk_major});
    return Step::kOpened;
  }

  Result<Step> item() {
    if (left() == 0) return cut_short();
    const std::size_t start = pos_;
    const std::uint8_t initial = bytes_[pos_++];
    const auto major = static_cast<Major>(initial >> 5);
    const std::uint8_t info = initial & 0x1F;

    // This must come before the chunk rule below, which would refuse a break for its major type 7.
    // A break closes only an indefinite container, and a map only after a complete pair; the
    // closed container then counts as one finished item.
    if (initial == kBreak) {
      if (open_.empty() || open_.back().items_left != kEndless || open_.back().value_pending) {
        return make_error(fmt::format("unexpected CBOR break at byte {}", start));
      }
      open_.pop_back();
      return Step::kFinished;
    }
    if (!open_.empty() && open_.back().indefinite_string &&
        (major != open_.back().chunk_major || info == kIndefinite)) {
      return make_error(fmt::format("malformed chunk of an indefinite CBOR string at byte {}", start));
    }
    if (info == kIndefinite) {
      switch (major) {
        case kBytes:
        case kText: return open(kEndless, true, major);
        case kArray:
        case kMap: return open(kEndless, false, major);
        default: return malformed(start);
      }
    }
    auto value = argument(info, start);
    if (!value) return make_error(value.error());
    const std::uint64_t n = *value;
    switch (major) {
      case kUint:
      case kNegint: return Step::kFinished;
      case kBytes:
      case kText:
        // Comparing before adding keeps a huge claim from wrapping pos_.
        if (n > left()) {
          return make_error(fmt::format("CBOR string at byte {} claims {} bytes, {} left", start, n, left()));
        }
        pos_ += static_cast<std::size_t>(n);
        return Step::kFinished;
      case kArray:
        if (n > left()) {
          return make_error(fmt::format("CBOR array at byte {} claims {} elements, {} bytes left", start, n, left()));
        }
        // An empty array is complete with its header. Opened with zero items, its count would wrap
        // at the next finished item.
        return n == 0 ? Result<Step>(Step::kFinished) : open(n, false, major);
      case kMap:
        // An entry takes at least two bytes, so with 5 left a claim of 3 is refused. The bound
        // also keeps n * 2 from overflowing or reaching kEndless.
        if (n > left() / 2) {
          return make_error(fmt::format("CBOR map at byte {} claims {} entries, {} bytes left", start, n, left()));
        }
        return n == 0 ? Result<Step>(Step::kFinished) : open(n * 2, false, major);
      case kTag: return open(1, false, major);
      // The 2, 4 or 8 bytes of a float were already passed as the header's argument.
      case kSimple: return Step::kFinished;
    }
    return malformed(start);
  }

  // An item is complete: it counts against the container around it, which may complete in turn.
  void count_finished_item() {
    // In 82 01 81 02 the last byte brings the inner array to zero, and closing that brings the
    // outer one to zero as well, so the walk ends at length 4.
    while (!open_.empty()) {
      Open& top = open_.back();
      if (top.items_left == kEndless) {
        if (top.chunk_major == kMap) top.value_pending = !top.value_pending;
        return;
      }
      if (--top.items_left > 0) return;
      open_.pop_back();
    }
  }

  std::span<const std::uint8_t> bytes_;
  std::size_t max_depth_;
  std::size_t pos_ = 0;
  std::vector<Open> open_;
};

}  // namespace

Result<std::size_t> check_cbor_bounds(std::span<const std::uint8_t> bytes, std::size_t max_depth) {
  return Walker(bytes, max_depth).run();
}

}  // namespace corvyn
