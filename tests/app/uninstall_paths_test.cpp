// What uninstalling removes: the data directories built from the environment, the checks every directory
// passes, the Linux application item and the macOS bundle search.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <random>

#include "uninstall/uninstall_paths.h"
#include "corvyn/utf8.h"

namespace app_test {
namespace {

namespace fs = std::filesystem;
namespace uninstall = corvyn_key_manager_lib::uninstall;
using uninstall::Environment;
using uninstall::FileKind;
using Paths = std::vector<fs::path>;

const std::string kId = "com.corvyn.keystead-manager";

Paths kept(const Paths& candidates) { return uninstall::checked_data_dirs(candidates, kId).kept; }

TEST(UninstallPaths, LinuxDirectoriesFollowHomeAndTheXdgVariables) {
  const fs::path data = "/home/ann/.local/share/" + kId;
  struct Case {
    std::string name;
    Environment env;
    Paths expected;
  };
  const std::vector<Case> cases = {
      {"defaults", {"/home/ann", {}, {}, {}, {}},
       {"/home/ann/.cache/" + kId, "/home/ann/.config/" + kId, data}},
      {"absolute XDG", {"/home/ann", "/srv/conf", "/var/tmp/c", {}, {}},
       {data, "/srv/conf/" + kId, "/var/tmp/c/" + kId}},
      // A relative or empty XDG value is ignored, as the XDG base directory rules say.
      {"relative XDG", {"/home/ann", "conf", "", {}, {}},
       {"/home/ann/.cache/" + kId, "/home/ann/.config/" + kId, data}},
      // No usable HOME: nothing is built on it, the absolute XDG values still count.
      {"empty HOME", {"", {}, "/var/tmp/c", {}, {}}, {data, "/var/tmp/c/" + kId}},
      {"relative HOME", {"ann", {}, {}, {}, {}}, {data}},
      {"root HOME", {"/", {}, {}, {}, {}}, {data}},
      {"root HOME spelt //", {"//.", {}, {}, {}, {}}, {data}},
      {"unset HOME", {std::nullopt, {}, {}, {}, {}}, {data}},
      {"HOME not UTF-8", {"/home/\xFF", {}, {}, {}, {}}, {data}},
      // The data directory holds the logs and the web view's data: a cache inside it is not listed twice.
      {"cache inside data", {"/home/ann", {}, "/home/ann/.local/share/" + kId + "/x", {}, {}},
       {"/home/ann/.config/" + kId, data}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kept(uninstall::linux_data_dir_candidates(data, c.env, kId)), c.expected) << c.name;
  }
}

TEST(UninstallPaths, MacosDirectoriesAreTheSixBelowLibraryInPathOrder) {
  const Environment env{"/Users/ann", {}, {}, {}, {}};
  const fs::path library = "/Users/ann/Library";
  EXPECT_EQ(kept(uninstall::macos_data_dir_candidates(env, kId)),
            (Paths{library / "Application Support" / kId, library / "Caches" / kId, library / "HTTPStorages" / kId,
                   library / "Logs" / kId, library / "Saved Application State" / (kId + ".savedState"),
                   library / "WebKit" / kId}));
  for (const std::optional<std::string>& home : {std::optional<std::string>(""), std::optional<std::string>("/"),
                                                std::optional<std::string>("Users/ann"), std::optional<std::string>()}) {
    EXPECT_TRUE(uninstall::macos_data_dir_candidates({home, {}, {}, {}, {}}, kId).empty()) << home.value_or("(unset)");
  }
}

TEST(UninstallPaths, OnlyAbsoluteDirectoriesNamedAfterTheApplicationAreKept) {
  struct Case {
    std::string name;
    Paths candidates;
    Paths kept;
    Paths refused;
  };
  const std::vector<Case> cases = {
      {"sorted by component, duplicates once",
       {"/b/" + kId, "/a b/" + kId, "/a/" + kId, "/b/" + kId, "/b/./" + kId},
       {"/a/" + kId, "/a b/" + kId, "/b/" + kId},
       {}},
      {"nested dropped", {"/a/" + kId + "/logs/" + kId, "/a/" + kId, "/b/" + kId}, {"/a/" + kId, "/b/" + kId}, {}},
      {"a prefix that is not a component is not nesting", {"/a/" + kId, "/a/" + kId + ".savedState"},
       {"/a/" + kId, "/a/" + kId + ".savedState"}, {}},
      {"relative refused", {kId, "./" + kId, "home/" + kId}, {}, {kId, "./" + kId, "home/" + kId}},
      {"other names refused", {"/home/ann", "/", "/a/" + kId + "/logs", "/a/" + kId + "/..", "/a/" + kId + "x"},
       {}, {"/home/ann", "/", "/a/" + kId + "/logs", "/a/" + kId + "/..", "/a/" + kId + "x"}},
      {"empty", {""}, {}, {""}},
  };
  for (const auto& c : cases) {
    const auto dirs = uninstall::checked_data_dirs(c.candidates, kId);
    EXPECT_EQ(dirs.kept, c.kept) << c.name;
    EXPECT_EQ(dirs.refused, c.refused) << c.name;
  }
}

// An AppImage's first bytes: the ELF magic, then "AI" and the image type in the header's padding.
std::string appimage_head(char type) { return std::string("\x7f" "ELF\x02\x01\x01\x00" "AI", 10) + type + std::string(5, '\0'); }

class TempHome : public testing::Test {
 protected:
  void SetUp() override {
    std::random_device random;
    root_ = fs::temp_directory_path() / ("corvyn-uninstall-item-" + std::to_string(random()));
    fs::create_directories(home() / "Applications" / "sub");
    fs::create_directories(home() / "Documents");
    fs::create_directories(root_ / "elsewhere");
    fs::create_directories(mount() / "usr" / "bin");
    fs::create_directories(root_ / "other-mount");
    make_file(home() / "Applications" / "Corvyn.AppImage", appimage_head('\x02'), true);
    make_file(home() / "Applications" / "Other.AppImage", appimage_head('\x02'), true);
    make_file(home() / "Applications" / "Old.AppImage", appimage_head('\x01'), true);
    make_file(home() / "Applications" / "NotExecutable.AppImage", appimage_head('\x02'), false);
    make_file(home() / "Documents" / "report.odt", appimage_head('\x02'), false);
    make_file(home() / ".bashrc", "export PATH\n", true);
    make_file(root_ / "elsewhere" / "corvyn", "x", true);
    make_file(root_ / "elsewhere" / "Corvyn.AppImage", appimage_head('\x02'), true);
    make_file(mount() / "usr" / "bin" / "corvyn", "x", true);
    fs::create_directories(home() / "bin");
    make_file(home() / "bin" / "corvyn", "x", true);
    fs::create_symlink(root_ / "elsewhere" / "corvyn", home() / "link-out");
    fs::create_symlink(home() / "Applications" / "Corvyn.AppImage", home() / "link-in");
    fs::create_directory_symlink(root_ / "elsewhere", home() / "dir-out");
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path home() const { return root_ / "home"; }
  fs::path mount() const { return root_ / "mount"; }  // where the running AppImage is mounted
  static void make_file(const fs::path& path, const std::string& bytes, bool executable) {
    std::ofstream(path, std::ios::binary) << bytes;
    fs::permissions(path, executable ? fs::perms(0755) : fs::perms(0644));
  }

  fs::path root_;
};

TEST_F(TempHome, TheLinuxItemIsARegularFileInsideHome) {
  const fs::path appimage = home() / "Applications" / "Corvyn.AppImage";
  const fs::path outside = root_ / "elsewhere" / "corvyn";
  struct Case {
    std::string name;
    fs::path executable;
    std::optional<fs::path> home;
    std::string answer;  // the item, or the error's text
  };
  const std::vector<Case> cases = {
      {"executable in home", appimage, home(), appimage.string()},
      {"system install", outside, home(), outside.string() + ": not inside the home directory"},
      {"directory", home() / "Applications" / "sub", home(),
       (home() / "Applications" / "sub").string() + ": not a regular file"},
      {"missing", home() / "gone", home(), (home() / "gone").string() + ": not a regular file"},
      // A link is not the application: trashing it would leave the program where it is.
      {"link to a file inside", home() / "link-in", home(), (home() / "link-in").string() + ": not a regular file"},
      {"through a linked directory", home() / "dir-out" / "corvyn", home(),
       (home() / "dir-out" / "corvyn").string() + ": not inside the home directory"},
      {"climbing out", home() / ".." / "elsewhere" / "corvyn", home(),
       (home() / ".." / "elsewhere" / "corvyn").string() + ": not inside the home directory"},
      {"relative", "corvyn", home(), "corvyn: not an absolute path"},
      {"no home", appimage, std::nullopt, appimage.string() + ": no usable home directory"},
      {"home itself is no item", home(), home(), home().string() + ": not a regular file"},
  };
  for (const auto& c : cases) {
    auto item = uninstall::linux_app_item({"/unused", {}, {}, {}, {}}, c.executable, c.home);
    EXPECT_EQ(item ? item->string() : item.error(), c.answer) << c.name;
  }
}

// APPIMAGE and APPDIR are inherited by every child process and can be set by hand: APPIMAGE names the item
// only when APPDIR is the image's mount (a mount point, neither "/" nor HOME), this process runs from inside
// it and the file is a type-2 AppImage. Otherwise the running executable alone counts; here it lies outside
// HOME or in the mount, so nothing would go to the Trash, or it is a program installed in HOME itself.
// The tests cannot mount anything: the mount points are the test's own, and "/" and HOME are among them,
// as they may well be on a real system.
TEST_F(TempHome, APPIMAGEIsTakenOnlyFromTheAppImageThisProcessRunsFrom) {
  const fs::path appimage = home() / "Applications" / "Corvyn.AppImage";
  const fs::path outside = root_ / "elsewhere" / "corvyn";
  const fs::path in_mount = mount() / "usr" / "bin" / "corvyn";
  const fs::path in_home = home() / "bin" / "corvyn";
  const std::string not_in_home = ": not inside the home directory";
  const std::vector<fs::path> mount_points = {fs::canonical(mount()), fs::canonical(home()), "/"};
  const uninstall::MountProbe is_mount = [&](const fs::path& dir) {
    return std::find(mount_points.begin(), mount_points.end(), dir) != mount_points.end();
  };
  struct Case {
    std::string name;
    std::string appimage;
    std::optional<std::string> appdir;
    fs::path executable;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"another AppImage's file (started from it)", (home() / "Applications" / "Other.AppImage").string(),
       (root_ / "other-mount").string(), outside, outside.string() + not_in_home},
      {"a document in HOME", (home() / "Documents" / "report.odt").string(), mount().string(), in_mount,
       in_mount.string() + not_in_home},
      {"~/.bashrc", (home() / ".bashrc").string(), mount().string(), in_mount, in_mount.string() + not_in_home},
      {"a directory", (home() / "Applications" / "sub").string(), mount().string(), in_mount,
       in_mount.string() + not_in_home},
      {"a link to the image", (home() / "link-in").string(), mount().string(), in_mount,
       in_mount.string() + not_in_home},
      {"a type-1 image", (home() / "Applications" / "Old.AppImage").string(), mount().string(), in_mount,
       in_mount.string() + not_in_home},
      {"an image that cannot run", (home() / "Applications" / "NotExecutable.AppImage").string(), mount().string(),
       in_mount, in_mount.string() + not_in_home},
      {"no APPDIR", appimage.string(), std::nullopt, in_mount, in_mount.string() + not_in_home},
      {"the executable outside APPDIR", appimage.string(), (root_ / "other-mount").string(), in_mount,
       in_mount.string() + not_in_home},
      {"relative APPIMAGE", "Corvyn.AppImage", mount().string(), outside, outside.string() + not_in_home},
      {"a file outside HOME", (root_ / "elsewhere" / "Corvyn.AppImage").string(), mount().string(), in_mount,
       (root_ / "elsewhere" / "Corvyn.AppImage").string() + not_in_home},
      {"APPDIR is the root", (home() / "Applications" / "Other.AppImage").string(), "/", in_mount,
       in_mount.string() + not_in_home},
      {"APPDIR is HOME", (home() / "Applications" / "Other.AppImage").string(), home().string(), in_home,
       in_home.string()},
      {"APPDIR is no mount point", appimage.string(), (mount() / "usr").string(), in_mount,
       in_mount.string() + not_in_home},
      {"the running image in HOME", appimage.string(), mount().string(), in_mount, appimage.string()},
  };
  for (const auto& c : cases) {
    auto item = uninstall::linux_app_item({home().string(), {}, {}, c.appimage, c.appdir}, c.executable, home(),
                                          is_mount);
    EXPECT_EQ(item ? item->string() : item.error(), c.answer) << c.name;
  }
}

// The real probe: a file system mounted on a directory of another one, against a plain directory.
TEST_F(TempHome, AMountPointIsADirectoryOnAnotherDeviceThanItsParent) {
  EXPECT_FALSE(uninstall::is_mount_point(home()));
  EXPECT_FALSE(uninstall::is_mount_point(root_ / "missing"));
  if (!uninstall::is_mount_point("/proc")) GTEST_SKIP() << "no /proc mounted here";
  EXPECT_TRUE(uninstall::is_mount_point("/proc"));
}

// A HOME that leads to the root through a link is the root: nothing is built on it.
TEST_F(TempHome, AHomeLinkedToTheRootIsRefused) {
  fs::create_directory_symlink("/", root_ / "root-link");
  fs::create_directory_symlink(home(), root_ / "home-link");
  const fs::path data = "/var/data/" + kId;
  const Environment root_home{(root_ / "root-link").string(), {}, {}, {}, {}};
  EXPECT_EQ(uninstall::usable_home(root_home), std::nullopt);
  EXPECT_EQ(uninstall::usable_home({(root_ / "root-link" / "." ).string(), {}, {}, {}, {}}), std::nullopt);
  EXPECT_EQ(kept(uninstall::linux_data_dir_candidates(data, root_home, kId)), Paths{data});
  EXPECT_TRUE(uninstall::macos_data_dir_candidates(root_home, kId).empty());
  // A link to a real home directory is a home like any other.
  EXPECT_EQ(uninstall::usable_home({(root_ / "home-link").string(), {}, {}, {}, {}}), root_ / "home-link");
}

TEST(UninstallPaths, TheMacosBundleIsTheExecutablesOwnOrAnInstalledCopy) {
  const std::string name = "Corvyn Keystead Manager.app";
  const std::string system_copy = "/Applications/" + name;
  const std::string user_copy = "/Users/ann/Applications/" + name;
  struct Case {
    std::string label;
    std::optional<fs::path> executable;
    std::vector<std::string> directories;  // what exists
    std::optional<fs::path> home;
    std::optional<fs::path> bundle;
  };
  const std::vector<Case> cases = {
      {"own bundle", "/Volumes/X/Corvyn.app/Contents/MacOS/corvyn", {"/Volumes/X/Corvyn.app", system_copy},
       "/Users/ann", "/Volumes/X/Corvyn.app"},
      // Any "*.app" further up is not the executable's bundle (rm -rf would take all it holds).
      {"deeper inside an .app", "/Users/ann/Dev.app/build/Contents/MacOS/corvyn", {"/Users/ann/Dev.app/build"},
       "/Users/ann", std::nullopt},
      {"ancestor .app only", "/Users/ann/Work.app/bin/corvyn", {"/Users/ann/Work.app"}, "/Users/ann", std::nullopt},
      {"extension is case-sensitive", "/X/Corvyn.APP/Contents/MacOS/corvyn", {"/X/Corvyn.APP"}, "/Users/ann",
       std::nullopt},
      {"a dot name is no extension", "/X/.app/Contents/MacOS/corvyn", {"/X/.app"}, "/Users/ann", std::nullopt},
      {"bundle layout missing on disk", "/X/Corvyn.app/Contents/MacOS/corvyn", {}, "/Users/ann", std::nullopt},
      {"system copy", "/usr/local/bin/corvyn", {system_copy, user_copy}, "/Users/ann", system_copy},
      {"user copy", std::nullopt, {user_copy}, "/Users/ann", user_copy},
      {"user copy needs a home", std::nullopt, {user_copy}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto probe = [&](const fs::path& path) {
      for (const auto& dir : c.directories) {
        if (path == dir) return FileKind::Directory;
      }
      return FileKind::Missing;
    };
    EXPECT_EQ(uninstall::find_macos_bundle(c.executable, c.home, name, probe), c.bundle) << c.label;
  }
}

TEST(UninstallPaths, Utf8IsCheckedStrictlyAndRepairedBytewise) {
  const std::vector<std::tuple<std::string, bool, std::string>> cases = {
      {"Caf\xC3\xA9 \xE3\x81\x82 \xF0\x9F\x94\x91", true, "Caf\xC3\xA9 \xE3\x81\x82 \xF0\x9F\x94\x91"},
      {"a\xFF" "b", false, "a\xEF\xBF\xBD" "b"},
      {"\xC0\xAF", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong "/"
      {"\xED\xA0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xF4\x90\x80\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"x\xE3\x81", false, "x\xEF\xBF\xBD\xEF\xBF\xBD"},  // cut short
  };
  for (const auto& [text, valid, repaired] : cases) {
    EXPECT_EQ(corvyn::is_utf8(text), valid) << text;
    EXPECT_EQ(corvyn::utf8_lossy(text), repaired) << text;
  }
}

}  // namespace
}  // namespace app_test
