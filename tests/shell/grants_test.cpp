// The page's grants as the compiled-in configuration holds them.
#include <gtest/gtest.h>

#include "app_config.h"

namespace {

namespace app = corvyn_key_manager_lib;
using corvyn::Json;

TEST(Grants, OpenUrlOnlyForWebMailAndTelephoneAddresses) {
  const auto grants = app::build_context().grants;
  struct Case {
    const char* url;
    bool allowed;
  };
  for (const Case& c : {Case{"https://example.com/docs", true}, Case{"http://example.com", true},
                        Case{"mailto:someone@example.com", true}, Case{"tel:+81312345678", true},
                        Case{"https://", true}, Case{"file:///etc/passwd", false},
                        Case{"javascript:alert(1)", false}, Case{"https:example.com", false},
                        Case{"ftp://example.com", false}, Case{"corvyn://localhost/index.html", false},
                        Case{" https://example.com", false}, Case{"HTTPS://EXAMPLE.COM", false},
                        Case{"", false}}) {
    auto checked = app::shell::check_grant(grants, "plugin:opener|open_url", "main", {{"url", c.url}});
    EXPECT_EQ(checked.ok(), c.allowed) << c.url;
  }
  // A missing or non-string url must be refused too; a check that skipped absent arguments would
  // let both calls through.
  EXPECT_FALSE(app::shell::check_grant(grants, "plugin:opener|open_url", "main", Json::object()).ok());
  EXPECT_FALSE(app::shell::check_grant(grants, "plugin:opener|open_url", "main", {{"url", 42}}).ok());
}

// The window label has to match exactly, so "Main" and the empty label fail even for commands that
// "main" may call.
TEST(Grants, OnlyTheWindowMainMayCallAndOnlyTheGrantedCommands) {
  const auto grants = app::build_context().grants;
  struct Case {
    const char* command;
    const char* window;
    bool allowed;
  };
  for (const Case& c : {Case{"plugin:app|name", "main", true}, Case{"plugin:app|version", "main", true},
                        Case{"plugin:dialog|save", "main", true}, Case{"plugin:dialog|message", "main", true},
                        Case{"plugin:opener|reveal_item_in_dir", "main", true},
                        Case{"plugin:log|log", "main", false}, Case{"plugin:dialog|confirm", "main", false},
                        Case{"plugin:opener|open_path", "main", false},
                        Case{"plugin:window|set_title", "main", false}, Case{"plugin:app|name", "second", false},
                        Case{"plugin:dialog|save", "Main", false},
                        Case{"plugin:opener|reveal_item_in_dir", "", false}}) {
    // The allowed rows pass with an empty argument object, so these grants set no condition on
    // arguments, unlike the one for open_url.
    auto checked = app::shell::check_grant(grants, c.command, c.window, Json::object());
    EXPECT_EQ(checked.ok(), c.allowed) << c.command << " from " << c.window;
  }
  // The full text is compared, so rewording the refusal or its quoting breaks this test.
  EXPECT_EQ(app::shell::check_grant(grants, "plugin:log|log", "main", Json::object()).error(),
            "plugin:log|log not allowed on window \"main\"");
}

// A star stands for any run of characters, including none, and the pattern must cover the whole
// text from first to last character.
TEST(Grants, GlobPatterns) {
  using app::shell::glob_match;
  EXPECT_TRUE(glob_match("a*", "a"));
  EXPECT_TRUE(glob_match("*", ""));
  // A star in the text is an ordinary character; only the pattern's star is special.
  EXPECT_TRUE(glob_match("http://*", "http://x*y"));
  // The first star can take "X" and the second "YbZ", which leaves the final "c". Without that
  // "c", as in the next case, no split works.
  EXPECT_TRUE(glob_match("a*b*c", "aXbYbZc"));
  EXPECT_FALSE(glob_match("a*b*c", "aXbYbZ"));
  EXPECT_FALSE(glob_match("tel:*", "tel"));
  EXPECT_FALSE(glob_match("tel:*", "xtel:1"));
}

TEST(Configuration, ProductWindowAndIcon) {
  const auto context = app::build_context();
  EXPECT_EQ(context.product_name, "Corvyn Keystead Manager");
  EXPECT_EQ(context.version, "1.0.0");
  EXPECT_EQ(context.identifier, "com.corvyn.keystead-manager");
  EXPECT_EQ(context.window.label, "main");
  EXPECT_EQ(context.window.url, "index.html");
  EXPECT_EQ(context.window.title, "Corvyn Keystead Manager");
  EXPECT_EQ(std::make_pair(context.window.width, context.window.height), std::make_pair(1200, 680));
  EXPECT_EQ(std::make_pair(context.window.min_width, context.window.min_height), std::make_pair(800, 600));
  // A 32 x 32 PNG of 8-bit RGBA: signature, then IHDR width 32, height 32, depth 8, colour type 6.
  const auto& png = context.icon.png;
  // 33 bytes are the 8-byte signature plus the whole IHDR chunk: length 4, type 4, data 13,
  // checksum 4. The assertion stops the test before the iterators below could run past a shorter
  // icon.
  ASSERT_GE(png.size(), 33u);
  // Byte 0 of the signature is not a letter, so the comparison starts at byte 1.
  EXPECT_EQ(std::string(png.begin() + 1, png.begin() + 4), "PNG");
  EXPECT_EQ(std::vector<unsigned char>(png.begin() + 16, png.begin() + 26),
            (std::vector<unsigned char>{0, 0, 0, 32, 0, 0, 0, 32, 8, 6}));
  // Compares addresses, not contents: the context has to refer to the embedded assets themselves,
  // and an equal copy would fail.
  EXPECT_EQ(context.assets.data(), app::shell::embedded_assets().data());
}

}  // namespace
