#pragma once
// The configuration compiled into the program: product, window, page assets, window icon and the grants
// of the page. There is no configuration file at run time.
#include <span>
#include <string>

#include "shell/assets.h"
#include "shell/grants.h"

namespace corvyn_key_manager_lib {

inline constexpr const char* kProductName = "Corvyn Keystead Manager";
inline constexpr const char* kVersion = "1.0.0";

struct WindowConfig {
  std::string label;
  std::string url;  // an application path into the embedded assets
  std::string title;
  int width = 0, height = 0;
  int min_width = 0, min_height = 0;
};

struct WindowIcon {
  std::span<const unsigned char> png;  // 32 x 32, 8-bit RGBA
  int width = 0, height = 0;
};

struct AppContext {
  std::string product_name;
  std::string version;
  std::string identifier;
  WindowConfig window;
  std::span<const shell::EmbeddedAsset> assets;
  WindowIcon icon;
  shell::GrantTable grants;
};

AppContext build_context();

}  // namespace corvyn_key_manager_lib
