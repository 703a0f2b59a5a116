#pragma once
// Conversion of a kind's result to the JSON reply. A reply that could not be written out as JSON (for
// example a text that is not valid UTF-8) fails here with "応答の変換に失敗しました: {}" instead of
// reaching the page broken.
#include <optional>
#include <vector>

#include "corvyn/json.h"
#include "corvyn/result.h"
#include "qxv_fido_core/records.h"

namespace qxv_fido_core::fido {

corvyn::Result<corvyn::Json> checked_response(corvyn::Json value);

template <class Record>
corvyn::Result<corvyn::Json> to_response_value(corvyn::Result<Record> result) {
  if (!result) return corvyn::make_error(result.error());
  return checked_response(to_json(*result));
}

// A list of records as a JSON array, in order.
template <class Record>
corvyn::Result<corvyn::Json> to_response_value(corvyn::Result<std::vector<Record>> result) {
  if (!result) return corvyn::make_error(result.error());
  corvyn::Json list = corvyn::Json::array();
  for (const auto& record : *result) list.push_back(to_json(record));
  return checked_response(std::move(list));
}

// A byte string answers as an array of numbers; an absent one as null.
inline corvyn::Result<corvyn::Json> to_response_value(const corvyn::Result<Bytes>& result) {
  if (!result) return corvyn::make_error(result.error());
  return corvyn::Json(*result);
}
inline corvyn::Result<corvyn::Json> to_response_value(const corvyn::Result<std::optional<Bytes>>& result) {
  if (!result) return corvyn::make_error(result.error());
  return *result ? corvyn::Json(**result) : corvyn::Json(nullptr);
}

// A kind without a result answers null.
inline corvyn::Result<corvyn::Json> to_response_value(const corvyn::Result<void>& result) {
  if (!result) return corvyn::make_error(result.error());
  return corvyn::Json(nullptr);
}

}  // namespace qxv_fido_core::fido
