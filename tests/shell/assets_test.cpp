// The embedded asset table as the build makes it from a page directory (here the fixture page).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "shell/assets.h"

namespace {

namespace shell = corvyn_key_manager_lib::shell;
const std::filesystem::path kFixturePage = CORVYN_FIXTURE_PAGE_DIR;

std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Compares in both directions: the content check covers what is embedded, and the final comparison
// of the two path sets finds a page file left out of the table as well as an entry with no file
// behind it.
TEST(EmbeddedAssets, HoldEveryFileOfThePageCompressedAndGiveItBackByteForByte) {
  std::set<std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(kFixturePage)) {
    if (entry.is_regular_file()) files.insert("/" + std::filesystem::relative(entry.path(), kFixturePage).generic_string());
  }
  std::set<std::string> embedded;
  for (const auto& asset : shell::embedded_assets()) {
    embedded.insert(asset.path);
    auto body = shell::decompress_asset(asset);
    ASSERT_TRUE(body) << asset.path;
    // The leading slash has to go: joining a path that starts with one would discard the fixture
    // directory and read from the file system root.
    EXPECT_EQ(*body, read_bytes(kFixturePage / std::string(asset.path).substr(1))) << asset.path;
    // Compression can make a very small file slightly larger, hence the allowance of 64 bytes.
    EXPECT_LT(asset.data_size, asset.size + 64) << asset.path;
  }
  EXPECT_EQ(embedded, files);
}

TEST(EmbeddedAssets, AreFoundByRequestPathWithTheirMimeType) {
  struct Case {
    const char* request;
    const char* path;
    const char* mime;
  };
  for (const Case& c : {Case{"/", "/index.html", "text/html"}, Case{"", "/index.html", "text/html"},
                        Case{"/index.html?token=abc", "/index.html", "text/html"},
                        Case{"/assets/index-fixture.js", "/assets/index-fixture.js", "text/javascript"},
                        Case{"/assets/index-fixture.css#x", "/assets/index-fixture.css", "text/css"},
                        Case{"/assets/blob.bin", "/assets/blob.bin", "application/octet-stream"}}) {
    auto asset = shell::find_asset(c.request);
    ASSERT_TRUE(asset) << c.request;
    EXPECT_EQ(asset->path, c.path);
    EXPECT_EQ(asset->mime_type, c.mime) << c.request;
  }
  // Paths are matched as they stand: a directory, a name without its leading slash and a path with
  // dot-dot segments all find nothing, even where resolving them would lead to an embedded file.
  for (const char* missing : {"/missing.js", "/assets", "index.html", "/../index.html", "/assets/../index.html"}) {
    EXPECT_FALSE(shell::find_asset(missing)) << missing;
  }
}

TEST(EmbeddedAssets, DamagedDataIsNotServed) {
  const auto& original = shell::embedded_assets().front();
  // The damage is done to a copy, which `broken` only points into, so the vector must outlive the
  // call and the embedded table stays intact.
  std::vector<unsigned char> damaged(original.data, original.data + original.data_size);
  damaged[damaged.size() / 2] ^= 0x5a;
  damaged.resize(damaged.size() - 1);
  shell::EmbeddedAsset broken = original;
  broken.data = damaged.data();
  broken.data_size = damaged.size();
  EXPECT_FALSE(shell::decompress_asset(broken));
  shell::EmbeddedAsset wrong_size = original;
  // Here the data is sound and only the recorded size is one too high, so decompressing without an
  // error is not enough: the length must match too.
  wrong_size.size = original.size + 1;
  EXPECT_FALSE(shell::decompress_asset(wrong_size));
}

}  // namespace
