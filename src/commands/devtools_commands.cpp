// Developer tools: raw CTAP commands, CBOR and JSON conversion, JWT decoding, text files.
#include "commands/handlers.h"
#include "device/app_events.h"
#include "device/client.h"
#include "devtools/cbor_convert.h"
#include "devtools/file_text.h"
#include "devtools/jwt.h"
#include "qxv_fido_core/requests.h"

namespace corvyn_key_manager_lib::commands {

asio::awaitable<void> execute_ctap_command(AppHandle app, shell::CommandCall call) {
  const Args args(call);
  // The request may be an object or an array of its members in order. Any other type is refused
  // with a text naming "struct CtapCommandRequest".
  auto request = args.record_or_array("request", "CtapCommandRequest", qxv_fido_core::read_ctap_command_request);
  if (!request.ok()) co_return reject(call, request.error());
  // The work owns its copy of the handle: the sink points at it for as long as the request runs.
  auto work = [app, request = std::move(*request)]() -> Outcome {
    const qxv_fido_core::EventSink sink = device::app_event_sink(app);
    // Sends the request together with the sink, so events raised while it runs can reach the app
    // before the final response is decoded.
    auto response = device::send_device_request<qxv_fido_core::CtapCommandResponse>(
        qxv_fido_core::kind::ExecuteCtapCommand{request}, sink);
    if (!response.ok()) return corvyn::make_error(response.error());
    return qxv_fido_core::to_json(*response);
  };
  auto task = answer_from_blocking(std::move(call), std::move(work));
  co_await std::move(task);
}

// None of the three arguments is required here: an empty {} passes all the checks, and
// decode_cbor_text receives three empty optionals and decides what that means. A member of the
// wrong type is refused in the order input, hex, format.
asio::awaitable<void> dev_decode_cbor(AppHandle, shell::CommandCall call) {
  const Args args(call);
  auto input = args.optional_text("input");
  if (!input.ok()) co_return reject(call, input.error());
  auto hex = args.optional_text("hex");
  if (!hex.ok()) co_return reject(call, hex.error());
  auto format = args.optional_text("format");
  if (!format.ok()) co_return reject(call, format.error());
  auto work = [input = std::move(*input), hex = std::move(*hex), format = std::move(*format)]() -> Outcome {
    // The decoder's result is returned as the outcome directly, so its error text reaches the page
    // as it is.
    return devtools::decode_cbor_text(input, hex, format);
  };
  auto task = answer_from_blocking(std::move(call), std::move(work));
  co_await std::move(task);
}

asio::awaitable<void> dev_encode_cbor(AppHandle, shell::CommandCall call) {
  const Args args(call);
  auto json = args.text("json");
  if (!json.ok()) co_return reject(call, json.error());
  // The format may be left out, unlike the JSON text; the converter then receives an empty
  // optional.
  auto format = args.optional_text("format");
  if (!format.ok()) co_return reject(call, format.error());
  auto work = [json = std::move(*json), format = std::move(*format)]() -> Outcome {
    auto encoded = devtools::json_text_to_cbor(json, format);
    if (!encoded.ok()) return corvyn::make_error(encoded.error());
    // The encoded bytes travel as text, so the reply is a JSON string.
    return Json(std::move(*encoded));
  };
  auto task = answer_from_blocking(std::move(call), std::move(work));
  co_await std::move(task);
}

asio::awaitable<void> dev_parse_jwt(AppHandle, shell::CommandCall call) {
  const Args args(call);
  auto jwt = args.text("jwt");
  if (!jwt.ok()) co_return reject(call, jwt.error());
  auto work = [jwt = std::move(*jwt)]() -> Outcome {
    // Parsing gives a record made for display, which is converted to JSON here; a parse error
    // becomes the rejection text.
    auto parsed = devtools::parse_jwt_for_display(jwt);
    if (!parsed.ok()) return corvyn::make_error(parsed.error());
    return devtools::to_json(*parsed);
  };
  auto task = answer_from_blocking(std::move(call), std::move(work));
  co_await std::move(task);
}

asio::awaitable<void> dev_read_file_text(AppHandle, shell::CommandCall call) {
  const Args args(call);
  auto path = args.text("path");
  if (!path.ok()) co_return reject(call, path.error());
  // The path is copied, not moved, because the handler still needs it after the task to word a
  // failure.
  auto work = [path = *path]() -> Outcome {
    auto text = devtools::read_file_text(path);
    if (!text.ok()) return corvyn::make_error(text.error());
    // The file's text is returned as one JSON string, without being parsed.
    return Json(std::move(*text));
  };
  // Every failure, that of the background task included, names the file.
  auto task = runtime::run_blocking(std::move(work));
  auto joined = co_await std::move(task);
  // Uses the file error wording instead of task_error_text, so a failed task reads like a failed
  // read. The runtime's own description of the failure is left out.
  if (!joined.ok()) co_return reject(call, devtools::file_read_error(*path, "background task failed"));
  // The task finished, so its outcome holds either the text or a read error, and answer picks the
  // matching reply.
  answer(call, std::move(*joined.value));
}

}  // namespace corvyn_key_manager_lib::commands
