#pragma once
// The page's files, carried inside the executable Brotli-compressed (generated at build time by
// tools/asset_embedder) and served decompressed by both shells.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace corvyn_key_manager_lib::shell {

struct EmbeddedAsset {
  const char* path;       // begins with "/"
  const char* mime_type;  // by the file's extension
  std::size_t size;       // decompressed size in bytes
  const unsigned char* data;
  std::size_t data_size;  // compressed size in bytes
};

// The table of the built page (linked in from the generated source).
std::span<const EmbeddedAsset> embedded_assets();

struct ServedAsset {
  std::string path;
  std::string mime_type;
  std::string body;
};

// The table entry for a request path ("/" and "" mean "/index.html"; a query or fragment is ignored), still
// compressed; nothing when no entry has that path.
const EmbeddedAsset* find_embedded_asset(std::string_view request_path);

// The asset for a request path ("/" and "" mean "/index.html"; a query or fragment is ignored), decompressed;
// nothing when no entry has that path or its data does not decompress to the recorded size.
std::optional<ServedAsset> find_asset(std::string_view request_path);

// Decompresses one entry; nothing when the data is damaged.
std::optional<std::string> decompress_asset(const EmbeddedAsset& asset);

}  // namespace corvyn_key_manager_lib::shell
