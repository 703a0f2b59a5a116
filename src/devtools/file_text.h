#pragma once
// Reading a text file the user dropped on the developer tools' JWT decoder.
#include <cstddef>
#include <string>

#include "corvyn/result.h"

namespace corvyn_key_manager_lib::devtools {

// A JWT file is small; this bounds what a mistaken drop can pull into memory.
inline constexpr std::size_t kMaxTextFileBytes = std::size_t{16} << 20;

// The whole file as UTF-8 text. Only regular files are read (a device such as /dev/zero or a pipe is
// refused before reading), and the bytes are counted while reading, so a file that grows or lies about its
// size stops at the limit. Every failure is "ファイル '{path}' の読み込みに失敗しました: {detail}".
corvyn::Result<std::string> read_file_text(const std::string& path);

// The failure text for `path` with `detail`.
std::string file_read_error(const std::string& path, const std::string& detail);

}  // namespace corvyn_key_manager_lib::devtools
