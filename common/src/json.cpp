#include "corvyn/json.h"

#include <fmt/format.h>

#include <iterator>
#include <string>
#include <unordered_map>
#include <vector>

namespace corvyn {
namespace {

// A character iterator that publishes how far the parser has read, so that the duplicate check can tell
// where a member name ends (the parser itself does not report positions to its event handler).
class CountingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIterator(const char* at, std::size_t* consumed) : at_(at), consumed_(consumed) {}
  reference operator*() const { return *at_; }
  CountingIterator& operator++() {
    ++at_;
    if (consumed_) ++*consumed_;
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator before = *this;
    ++*this;
    return before;
  }
  bool operator==(const CountingIterator& other) const { return at_ == other.at_; }
  bool operator!=(const CountingIterator& other) const { return at_ != other.at_; }

 private:
  const char* at_;
  std::size_t* consumed_;
};

std::string describe_position(std::string_view text, std::size_t offset) {
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return fmt::format("byte offset {} (line {}, column {})", offset, line, offset - line_start + 1);
}

// Where the member name whose closing quote is the last byte read begins: its opening quote.
std::size_t key_start(std::string_view text, std::size_t consumed) {
  std::size_t close = consumed - 1;  // the closing quote
  for (std::size_t i = close; i-- > 0;) {
    if (text[i] != '"') continue;
    std::size_t backslashes = 0;
    while (backslashes < i && text[i - 1 - backslashes] == '\\') ++backslashes;
    if (backslashes % 2 == 0) return i;
  }
  return 0;
}

// What a repeated member name does: refuse the document, or keep the first place and the last value (as
// nlohmann's own parser does).
enum class Duplicates { kRefuse, kLastValueWins };

// Builds the document like nlohmann's own DOM builder, in linear time: members are appended to the object's
// storage in the order read and found again through a hash of their names (ordered_json's own lookup is a
// linear search, which made every insert cost as much as the members before it). Nesting deeper than
// `max_depth` stops the parse: later copies, dumps and the page's own handling recurse per level.
class Builder {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  Builder(std::string_view text, const std::size_t& consumed, Duplicates duplicates, std::size_t max_depth)
      : text_(text), consumed_(consumed), duplicates_(duplicates), max_depth_(max_depth) {}

  bool null() { return add(Json(nullptr)); }
  bool boolean(bool v) { return add(Json(v)); }
  bool number_integer(number_integer_t v) { return add(Json(v)); }
  bool number_unsigned(number_unsigned_t v) { return add(Json(v)); }
  bool number_float(number_float_t v, const string_t&) { return add(Json(v)); }
  bool string(string_t& v) { return add(Json(std::move(v))); }
  bool binary(binary_t& v) { return add(Json::binary(std::move(v))); }

  bool start_object(std::size_t) { return open(Json::object()); }
  bool key(string_t& name) {
    Open& object = stack_.back();
    auto [slot, inserted] = object.members.try_emplace(name, members_of(*object.value).size());
    if (!inserted && duplicates_ == Duplicates::kRefuse) {
      error_ = fmt::format("duplicate member \"{}\" at {}", name,
                           describe_position(text_, key_start(text_, consumed_)));
      return false;
    }
    if (inserted) members_of(*object.value).emplace_back(std::move(name), Json());
    object.pending = slot->second;
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_array() { return close(); }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    std::string what = e.what();
    // Drop nlohmann's "[json.exception.parse_error.101] " tag; the rest names line and column.
    if (auto tag_end = what.find("] "); what.rfind("[json.exception.", 0) == 0 && tag_end != std::string::npos)
      what = what.substr(tag_end + 2);
    error_ = "invalid JSON: " + what;
    return false;
  }

  Json take_result() { return std::move(root_); }
  const std::string& error() const { return error_; }

 private:
  // The storage of an ordered object: a vector of members, appended to without ordered_map's search.
  using Members = std::vector<std::pair<const std::string, Json>>;
  static Members& members_of(Json& object) { return object.get_ref<Json::object_t&>(); }

  struct Open {
    Json* value;
    std::unordered_map<std::string, std::size_t> members;  // objects only: name -> place in the storage
    std::size_t pending = 0;                                // the place of the member whose value comes next
  };

  Json* place(Json value) {
    if (stack_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Open& parent = stack_.back();
    if (parent.value->is_array()) {
      parent.value->push_back(std::move(value));
      return &parent.value->back();
    }
    Json& slot = members_of(*parent.value)[parent.pending].second;
    slot = std::move(value);
    return &slot;
  }
  bool add(Json value) {
    place(std::move(value));
    return true;
  }
  bool open(Json container) {
    if (stack_.size() >= max_depth_) {
      error_ = fmt::format("JSON nested deeper than {} levels at {}", max_depth_, describe_position(text_, consumed_ - 1));
      return false;
    }
    stack_.push_back(Open{place(std::move(container)), {}, 0});
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }

  std::string_view text_;
  const std::size_t& consumed_;
  Duplicates duplicates_;
  std::size_t max_depth_;
  Json root_;
  std::vector<Open> stack_;
  std::string error_;
};

Result<Json> parse_with(std::string_view text, Duplicates duplicates, std::size_t max_depth) {
  std::size_t consumed = 0;
  Builder builder(text, consumed, duplicates, max_depth);
  CountingIterator first(text.data(), &consumed);
  CountingIterator last(text.data() + text.size(), nullptr);
  bool ok = Json::sax_parse(first, last, &builder);
  if (!ok) return make_error(builder.error().empty() ? std::string("invalid JSON") : builder.error());
  return builder.take_result();
}

}  // namespace

Result<Json> parse_json_strict(std::string_view text) { return parse_with(text, Duplicates::kRefuse, kMaxJsonDepth); }

Result<Json> parse_json_bounded(std::string_view text, std::size_t max_depth) {
  return parse_with(text, Duplicates::kLastValueWins, max_depth);
}

}  // namespace corvyn
