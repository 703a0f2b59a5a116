#pragma once
// The outcome of the core's own CTAP2 exchanges: a value, the key's non-zero status byte (left to the caller
// to put into words, as each operation words it differently), or an error text.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "corvyn/result.h"

namespace qxv_fido_core::fido {

struct CtapFailure {
  std::optional<std::uint8_t> status;  // the key answered this status
  std::string text;                    // otherwise: what went wrong (a libfido2 failure words its status here too)
};

inline CtapFailure ctap_status_failure(std::uint8_t status) { return CtapFailure{status, {}}; }
inline CtapFailure ctap_text_failure(std::string text) { return CtapFailure{std::nullopt, std::move(text)}; }

template <class T>
class [[nodiscard]] CtapResult {
 public:
  CtapResult(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  CtapResult(CtapFailure failure) : state_(std::in_place_index<1>, std::move(failure)) {}
  CtapResult(corvyn::Error error) : state_(std::in_place_index<1>, ctap_text_failure(std::move(error.text))) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T& operator*() & { return value(); }
  T* operator->() { return &value(); }
  const CtapFailure& failure() const { return std::get<1>(state_); }

 private:
  std::variant<T, CtapFailure> state_;
};

}  // namespace qxv_fido_core::fido
