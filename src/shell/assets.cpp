/*
 * Finds the table entry for a request path and inflates its Brotli data. find_asset chains the two
 * steps, so an unknown path and damaged data both end as an empty result.
 */
#include "shell/assets.h"

#include <brotli/decode.h>

namespace corvyn_key_manager_lib::shell {

std::optional<std::string> decompress_asset(const EmbeddedAsset& asset) {
  std::string out(asset.size, '\0');
  size_t decoded = asset.size;
  auto* target = reinterpret_cast<uint8_t*>(out.data());
  // decoded goes in as the buffer's capacity and comes back as the bytes written, so data that
  // inflates to less than the recorded size is refused too.
  if (BrotliDecoderDecompress(asset.data_size, asset.data, &decoded, target) != BROTLI_DECODER_RESULT_SUCCESS ||
      decoded != asset.size) {
    return std::nullopt;
  }
  return out;
}

const EmbeddedAsset* find_embedded_asset(std::string_view request_path) {
  // Cutting before the empty test makes "?x=1" mean "/index.html" as well.
  if (auto cut = request_path.find_first_of("?#"); cut != std::string_view::npos) {
    request_path = request_path.substr(0, cut);
  }
  if (request_path.empty() || request_path == "/") request_path = "/index.html";
  for (const auto& asset : embedded_assets()) {
    if (request_path == asset.path) return &asset;
  }
  return nullptr;
}

std::optional<ServedAsset> find_asset(std::string_view request_path) {
  const EmbeddedAsset* asset = find_embedded_asset(request_path);
  if (asset == nullptr) return std::nullopt;
  auto body = decompress_asset(*asset);
  if (!body) return std::nullopt;
  return ServedAsset{asset->path, asset->mime_type, std::move(*body)};
}

}  // namespace corvyn_key_manager_lib::shell
