// Prints every entry of the embedded asset table: "PATH MIME" and then the decompressed content.
#include <cstdio>

#include "shell/assets.h"

int main() {
  for (const auto& asset : corvyn_key_manager_lib::shell::embedded_assets()) {
    auto body = corvyn_key_manager_lib::shell::decompress_asset(asset);
    std::printf("%s %s\n%s\n", asset.path, asset.mime_type, body ? body->c_str() : "<damaged>");
  }
}
