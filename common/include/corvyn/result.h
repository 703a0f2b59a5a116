/*
 * Hands back either a value or an error text: make_error wraps the text in Error, a type of its
 * own that selects the failing constructor on return, and callers test ok() before reading either
 * side.
 */
#pragma once
// A value or an error text. Failures are values in this program: nothing is thrown across modules.
#include <string>
#include <utility>
#include <variant>

namespace corvyn {

struct Error {
  std::string text;
};

inline Error make_error(std::string text) { return Error{std::move(text)}; }

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : state_(std::in_place_index<1>, std::move(error.text)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  // Lets `std::move(read).value()` move the value out; the reference points into the Result and
  // dies with it.
  T&& value() && { return std::get<0>(std::move(state_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  // Throws std::bad_variant_access on a success, as value() does on a failure.
  const std::string& error() const { return std::get<1>(state_); }

 private:
  // Built and read by index, since Result<std::string> holds two alternatives of one type.
  std::variant<T, std::string> state_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : failed_(true), error_(std::move(error.text)) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { return error_; }

 private:
  // Kept apart from the text, so a failure with an empty text still counts.
  bool failed_ = false;
  std::string error_;
};

}  // namespace corvyn
