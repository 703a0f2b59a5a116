/*
 * Turns the JSON payload into an MdsCache in one pass, without building a document tree.
 * build_mds_index hands the reader to sax_parse, which calls one method per token; containers of
 * interest push a frame, key sets field_, and the value that follows is checked against it and
 * stored. Parts collect in report_, statement_ and entry_, and move outwards as their objects
 * close, until add_entry puts a finished entry in the cache. A handler returning false ends the
 * parse, and the first error text is kept.
 */
#include "mds/mds_payload.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "mds/mds_cache.h"

namespace corvyn_key_manager_lib::mds {
namespace {

// The payload is read as a stream of JSON events straight into the index: only the members the index keeps
// are stored, everything else (the bulk of each statement) is only scanned. A member the index uses may
// appear once per object and must have its type; unknown members may hold anything.
class PayloadReader : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit PayloadReader(MdsCache& cache) : cache_(cache) {}

  const std::string& error() const { return error_; }

  bool null() override { return scalar(Value::Null, "null"); }
  bool boolean(bool v) override { return scalar(Value::Other, v ? "boolean `true`" : "boolean `false`"); }
  // The parser calls this only for integers with a minus sign, hence Value::Negative; others
  // arrive as number_unsigned, and ones too large for 64 bits as number_float.
  bool number_integer(number_integer_t v) override {
    return scalar(Value::Negative, fmt::format("integer `{}`", v));
  }
  bool number_unsigned(number_unsigned_t v) override {
    unsigned_ = v;
    return scalar(Value::Unsigned, "");
  }
  bool number_float(number_float_t v, const string_t&) override {
    return scalar(Value::Other, fmt::format("floating point `{}`", v));
  }
  bool string(string_t& v) override {
    // The string belongs to the parser and is only good during this call; scalar moves it into
    // place or finishes with it before returning.
    text_ = &v;
    return scalar(Value::Text, "");
  }
  bool binary(binary_t&) override { return scalar(Value::Other, "bytes"); }

  bool start_object(std::size_t) override {
    // This test comes first because a skipped value, and everything inside it, must leave the
    // frames untouched.
    if (skip_depth_ > 0 || field_ == Field::Unknown) return skip_in();
    const Room room = frames_.empty() ? Room::Root : frames_.back().room;
    if (frames_.empty()) return open(Room::Root);
    if (room == Room::Entries) {
      // A fresh entry keeps the members of the previous element from showing up in one that omits
      // them.
      entry_ = Entry{};
      return open(Room::Entry);
    }
    if (room == Room::Reports) {
      report_ = StatusReport{};
      return open(Room::Report);
    }
    if (field_ == Field::Statement) {
      statement_ = MdsCacheEntry{};
      // Only an object sets this, so "metadataStatement": null leaves it false and add_entry
      // passes the entry over instead of using an older statement_.
      entry_.has_statement = true;
      return open(Room::Statement);
    }
    if (field_ == Field::Names) {
      statement_.friendly_names.clear();
      return open(Room::Names);
    }
    return wrong_type("map");
  }
  bool end_object() override {
    if (skip_depth_ > 0) return skip_out();
    const Frame frame = frames_.back();
    frames_.pop_back();
    field_ = Field::None;
    switch (frame.room) {
      case Room::Root:
        // Only `no` and a report's `status` are mandatory; other absent members keep their
        // defaults.
        if (!(frame.seen & bit(Field::No))) return fail("missing field `no`");
        return true;
      case Room::Report:
        if (!(frame.seen & bit(Field::Status))) return fail("missing field `status`");
        entry_.reports.push_back(std::move(report_));
        return true;
      case Room::Entry:
        add_entry();
        return true;
      default:
        return true;
    }
  }
  bool start_array(std::size_t) override {
    if (skip_depth_ > 0 || field_ == Field::Unknown) return skip_in();
    if (field_ == Field::Entries) return open(Room::Entries);
    if (field_ == Field::Reports) {
      entry_.reports.clear();
      return open(Room::Reports);
    }
    return wrong_type("sequence");
  }
  bool end_array() override {
    if (skip_depth_ > 0) return skip_out();
    frames_.pop_back();
    field_ = Field::None;
    return true;
  }

  bool key(string_t& name) override {
    if (skip_depth_ > 0) return true;
    Frame& frame = frames_.back();
    if (frame.room == Room::Names) {
      // Language tags are free text without a Field bit of their own, so repeats are found in the
      // map. The tag is copied to tag_ because its value comes in a later event.
      if (statement_.friendly_names.count(name)) return fail(fmt::format("duplicate field `{}`", name));
      tag_ = name;
      field_ = Field::NameValue;
      return true;
    }
    field_ = field_named(frame.room, name);
    if (field_ == Field::Unknown) return true;
    if (frame.seen & bit(field_)) return fail(fmt::format("duplicate field `{}`", name));
    frame.seen |= bit(field_);
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    std::string what = e.what();
    if (auto tag_end = what.find("] "); what.rfind("[json.exception.", 0) == 0 && tag_end != std::string::npos)
      what = what.substr(tag_end + 2);
    return fail("invalid JSON: " + what);
  }

 private:
  enum class Room { Root, Entries, Entry, Statement, Names, Reports, Report };
  // The member name whose value is awaited. None means no name is pending, as inside an array or
  // before the root; Unknown means the next value is to be ignored. The numeric value is also the
  // bit position in Frame::seen, so the list has to stay within 32 enumerators.
  enum class Field : unsigned {
    None, Unknown, LegalHeader, No, NextUpdate, Entries, Aaguid, Statement, Reports, TimeOfLastStatusChange,
    Description, Names, Version, Icon, Status, EffectiveDate, Url, CertificationDescriptor, NameValue
  };
  enum class Value { Null, Text, Unsigned, Negative, Other };
  struct Frame {
    Room room;
    // Starts at 0 for each opened object, so repeats are judged per object. After `no` (bit 3) and
    // `entries` (bit 5) it is 8 + 32 = 40.
    std::uint32_t seen = 0;
  };
  struct Entry {
    std::optional<std::string> aaguid;
    bool has_statement = false;
    std::vector<StatusReport> reports;
    std::optional<std::string> time_of_last_status_change;
  };

  static std::uint32_t bit(Field f) { return 1u << static_cast<unsigned>(f); }

  // What a name means depends on the room: `url` is known only in a report, while `legalHeader` in
  // the root and in a statement gives one Field, which store tells apart by the room.
  static Field field_named(Room room, std::string_view name) {
    switch (room) {
      case Room::Root:
        if (name == "legalHeader") return Field::LegalHeader;
        if (name == "no") return Field::No;
        if (name == "nextUpdate") return Field::NextUpdate;
        if (name == "entries") return Field::Entries;
        break;
      case Room::Entry:
        if (name == "aaguid") return Field::Aaguid;
        if (name == "metadataStatement") return Field::Statement;
        if (name == "statusReports") return Field::Reports;
        if (name == "timeOfLastStatusChange") return Field::TimeOfLastStatusChange;
        break;
      case Room::Statement:
        if (name == "legalHeader") return Field::LegalHeader;
        if (name == "description") return Field::Description;
        if (name == "friendlyNames") return Field::Names;
        if (name == "authenticatorVersion") return Field::Version;
        if (name == "icon") return Field::Icon;
        break;
      case Room::Report:
        if (name == "status") return Field::Status;
        if (name == "effectiveDate") return Field::EffectiveDate;
        if (name == "authenticatorVersion") return Field::Version;
        if (name == "url") return Field::Url;
        if (name == "certificationDescriptor") return Field::CertificationDescriptor;
        break;
      default:
        break;
    }
    return Field::Unknown;
  }

  bool open(Room room) {
    frames_.push_back(Frame{room});
    // Clears the name that led here, so the new level starts with nothing pending.
    field_ = Field::None;
    return true;
  }
  bool skip_in() {
    ++skip_depth_;
    return true;
  }
  bool skip_out() {
    // For an unknown member holding {"a":[1]} the depth goes 1, 2, 1, 0; at 0 the Unknown state
    // ends, and the next key is read normally.
    if (--skip_depth_ == 0) field_ = Field::None;
    return true;
  }
  bool fail(std::string text) {
    if (error_.empty()) error_ = std::move(text);
    return false;
  }
  // expected() works from field_ and the innermost frame, so callers must not have cleared field_
  // yet.
  bool wrong_type(std::string_view found) {
    return fail(fmt::format("invalid type: {}, expected {}", found, expected()));
  }

  // What the value in hand should have been.
  std::string_view expected() const {
    if (frames_.empty()) return "struct RawPayload";
    switch (frames_.back().room) {
      case Room::Entries: return "struct RawEntry";
      case Room::Reports: return "struct StatusReport";
      default: break;
    }
    switch (field_) {
      case Field::No:
      case Field::Version: return "u64";
      case Field::Entries:
      case Field::Reports: return "a sequence";
      case Field::Statement: return "struct RawStatement";
      case Field::Names: return "a map";
      default: return "a string";
    }
  }

  // These three must have a value; null for any other known member counts as absent, `entries`
  // included.
  bool optional_field() const {
    return field_ != Field::No && field_ != Field::Status && field_ != Field::NameValue;
  }

  bool scalar(Value value, std::string found) {
    if (skip_depth_ > 0) return true;
    const Field field = field_;
    field_ = Field::None;
    if (field == Field::Unknown) return true;
    if (field == Field::None) {  // an element of a sequence, or the whole document
      field_ = field;
      return wrong_type(value == Value::Text ? "string" : value == Value::Unsigned ? "integer" : found);
    }
    // Put back because wrong_type reads it: for "no": "5" the text becomes invalid type: string
    // "5", expected u64.
    field_ = field;
    // The bit in seen stays set, so a second member of the same name after a null is still a
    // duplicate.
    if (value == Value::Null && optional_field()) {
      field_ = Field::None;
      return true;
    }
    const bool wants_number = field == Field::No || field == Field::Version;
    const bool wants_text = !wants_number && field != Field::Entries && field != Field::Reports &&
                            field != Field::Statement && field != Field::Names;
    if (wants_number && value == Value::Negative)
      return fail(fmt::format("invalid value: {}, expected u64", found));
    // The last condition catches a scalar where only an object or array fits, such as "entries":
    // 3.
    if ((wants_number && value != Value::Unsigned) || (wants_text && value != Value::Text) ||
        (!wants_number && !wants_text))
      return wrong_type(value == Value::Text ? "string \"" + *text_ + "\"" : value == Value::Unsigned
                                                                               ? fmt::format("integer `{}`", unsigned_)
                                                                               : found);
    field_ = Field::None;
    store(field);
    return true;
  }

  // Runs only after scalar has matched the type, so text_ or unsigned_ holds the value of the
  // current event.
  void store(Field field) {
    const Room room = frames_.back().room;
    switch (field) {
      case Field::No: cache_.no = unsigned_; break;
      case Field::NextUpdate: cache_.next_update = std::move(*text_); break;
      case Field::LegalHeader:
        (room == Room::Root ? cache_.legal_header : statement_.legal_header) = std::move(*text_);
        break;
      case Field::Aaguid: entry_.aaguid = std::move(*text_); break;
      case Field::TimeOfLastStatusChange: entry_.time_of_last_status_change = std::move(*text_); break;
      case Field::Description: statement_.description = std::move(*text_); break;
      case Field::Icon: statement_.icon = std::move(*text_); break;
      case Field::Version:
        (room == Room::Statement ? statement_.authenticator_version : report_.authenticator_version) = unsigned_;
        break;
      case Field::Status: report_.status = std::move(*text_); break;
      case Field::EffectiveDate: report_.effective_date = std::move(*text_); break;
      case Field::Url: report_.url = std::move(*text_); break;
      case Field::CertificationDescriptor: report_.certification_descriptor = std::move(*text_); break;
      case Field::NameValue: statement_.friendly_names[tag_] = std::move(*text_); break;
      default: break;
    }
  }

  // Icons are kept only as embedded images; a web address would make the page fetch from elsewhere.
  static std::optional<std::string> embedded_icon(std::optional<std::string> icon) {
    // 11 is the length of "data:image/". The comparison is case-sensitive, and a shorter or
    // different text gives nullopt, not an error.
    if (icon && icon->size() >= 11 && icon->compare(0, 11, "data:image/") == 0) return icon;
    return std::nullopt;
  }

  // An entry is indexed when it has an AAGUID with a key and a statement; a later one replaces an earlier one.
  void add_entry() {
    // An entry left out here is no error; the parse goes on with the next one.
    if (!entry_.aaguid || !entry_.has_statement) return;
    auto key = mds_lookup_key(*entry_.aaguid);
    if (!key) return;
    MdsCacheEntry indexed = std::move(statement_);
    indexed.icon = embedded_icon(std::move(indexed.icon));
    indexed.status_reports = std::move(entry_.reports);
    indexed.time_of_last_status_change = std::move(entry_.time_of_last_status_change);
    cache_.entries.insert_or_assign(std::move(*key), std::move(indexed));
  }

  MdsCache& cache_;
  std::vector<Frame> frames_;
  Field field_ = Field::None;
  int skip_depth_ = 0;
  std::string* text_ = nullptr;
  std::uint64_t unsigned_ = 0;
  std::string tag_;
  Entry entry_;
  MdsCacheEntry statement_;
  StatusReport report_;
  std::string error_;
};

}  // namespace

corvyn::Result<MdsCache> build_mds_index(std::span<const std::uint8_t> payload, std::string fetched_at) {
  MdsCache cache;
  PayloadReader reader(cache);
  // sax_parse accepts nothing but white space after the document, so trailing text also fails.
  // Whatever had been indexed by then is discarded with cache.
  const bool read = nlohmann::json::sax_parse(payload.begin(), payload.end(), &reader);
  if (!read || !reader.error().empty()) {
    return corvyn::make_error(fmt::format("MDS_INVALID: メタデータの形式が正しくありません ({})",
                                          reader.error().empty() ? "invalid JSON" : reader.error()));
  }
  cache.fetched_at = std::move(fetched_at);
  return cache;
}

}  // namespace corvyn_key_manager_lib::mds
