// The folders form layers, and a folder includes only its own layer and those
// below: the library's vela/support; vela/data and vela/driver; vela/sim and
// vela/ports; vela/board; vela/startup; vela/serve; then the programs in tool/,
// and the Python module in python/, which uses their helpers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/Subprocess.h"

namespace {

namespace fs = std::filesystem;

// Folders by their path from the top of the tree, and what an include names
// them by: the same path.
const std::map<std::string, int> layers{{"vela/support", 0}, {"vela/data", 1},    {"vela/driver", 1},
                                        {"vela/sim", 2},     {"vela/ports", 2},   {"vela/board", 3},
                                        {"vela/startup", 4}, {"vela/serve", 5},   {"tool", 6},
                                        {"python", 7}};

// The folder an included path lies in, or "" for one outside every layer.
std::string FolderOf(const std::string& path) {
  for (const auto& entry : layers) {
    const std::string& folder = entry.first;
    if (path.compare(0, folder.size() + 1, folder + "/") == 0) return folder;
  }
  return "";
}

// Upward includes the design needs, each with its reason.
const std::set<std::pair<std::string, std::string>> allowed{
    // The I2C master derives from the XC95 board class, so the register
    // tool's device object carries every board operation: its base is a board.
    {"vela/ports/I2CPort.h", "vela/board/XC95Port.h"},
};

struct Scan {
  std::vector<std::string> violations;  // "file: include" for each upward or unknown include
  unsigned includes = 0;                // project includes looked at
};

Scan ScanTree(const fs::path& root) {
  // Project headers: a quoted path with a folder, or the library's own in
  // angle brackets (system headers such as <sys/stat.h> are not ours).
  static const std::regex include(R"re(^\s*#\s*include\s*(?:"([^"]+/[^"]+)"|<(vela/[^>]+)>))re");
  Scan scan;
  for (const auto& [folder, layer] : layers) {
    if (!fs::is_directory(root / folder)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
      const std::string ext = entry.path().extension().string();
      if (ext != ".h" && ext != ".cpp") continue;
      const std::string file = fs::relative(entry.path(), root).generic_string();
      std::ifstream in(entry.path());
      std::string line;
      std::smatch m;
      while (std::getline(in, line)) {
        if (!std::regex_search(line, m, include)) continue;
        ++scan.includes;
        const std::string target = m[1].matched ? m[1].str() : m[2].str();
        const auto found = layers.find(FolderOf(target));
        if (found != layers.end() && found->second <= layer) continue;
        if (allowed.count({file, target}) != 0) continue;
        scan.violations.push_back(file + ": " + target);
      }
    }
  }
  return scan;
}

TEST(Layering, NoFolderIncludesOneAboveIt) {
  const Scan scan = ScanTree(VELA_SOURCE_DIR);
  EXPECT_GT(scan.includes, 100u);  // the scan did find the sources
  EXPECT_THAT(scan.violations, ::testing::IsEmpty());
}

// The scan itself: an upward include, an include of a folder outside the
// layers, and a sideways one within a layer.
TEST(Layering, ScanFindsUpwardIncludes) {
  const fs::path root = vela::test::MakeScratchDir("vela_layering");
  ASSERT_FALSE(root.empty());
  const auto write = [&root](const std::string& file, const std::string& text) {
    fs::create_directories((root / file).parent_path());
    std::ofstream(root / file) << text;
  };
  write("vela/driver/Backend.cpp",
        "#include <memory>\n#include \"vela/support/Check.h\"\n #  include \"vela/sim/SimBoard.h\"\n");
  write("vela/data/Table.h", "#include \"vela/driver/PortDriver.h\"\n#include \"tests/common/Fixture.h\"\n");
  write("vela/ports/I2CPort.h", "#include \"vela/board/XC95Port.h\"\n");
  write("vela/ports/Other.h", "#include <vela/board/XC95Port.h>\n");
  write("vela/serve/Server.cpp", "#include \"tool/vela/Commands.h\"\n#include \"vela/startup/BackendStart.h\"\n");
  const Scan scan = ScanTree(root);
  fs::remove_all(root);
  EXPECT_EQ(scan.includes, 8u);
  EXPECT_THAT(scan.violations,
              ::testing::UnorderedElementsAre("vela/driver/Backend.cpp: vela/sim/SimBoard.h",
                                              "vela/data/Table.h: tests/common/Fixture.h",
                                              "vela/ports/Other.h: vela/board/XC95Port.h",
                                              "vela/serve/Server.cpp: tool/vela/Commands.h"));
}

}  // namespace
