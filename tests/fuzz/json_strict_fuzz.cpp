// The strict and the bounded JSON readers on any text: no crash, and where nlohmann's own parser reads the text
// the bounded reader reads the same document (or refuses it only for its nesting), while the strict one reads
// it too unless a member repeats.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "corvyn/json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto strict = corvyn::parse_json_strict(text);
  auto bounded = corvyn::parse_json_bounded(text, 16);
  const corvyn::Json reference = corvyn::Json::parse(text, nullptr, false);
  if (reference.is_discarded()) {
    if (strict.ok() || bounded.ok()) std::abort();
    return 0;
  }
  if (bounded.ok()) {
    if (bounded->dump() != reference.dump()) std::abort();
  } else if (bounded.error().find("nested deeper than 16 levels") == std::string::npos) {
    std::abort();
  }
  if (strict.ok()) {
    if (strict->dump() != reference.dump()) std::abort();
  } else if (strict.error().find("duplicate member") == std::string::npos &&
             strict.error().find("nested deeper") == std::string::npos) {
    std::abort();
  }
  return 0;
}
