// The folders form layers, and a folder includes only its own layer and those
// below: support; data and driver; sim and ports; board; startup; tool.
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

const std::map<std::string, int> layers{{"support", 0}, {"data", 1},  {"driver", 1},  {"sim", 2},
                                        {"ports", 2},   {"board", 3}, {"startup", 4}, {"tool", 5}};

// Upward includes the design needs, each with its reason.
const std::set<std::pair<std::string, std::string>> allowed{
    // The I2C master derives from the XC95 board class, so the register
    // tool's device object carries every board operation: its base is a board.
    {"ports/I2CPort.h", "board/XC95Port.h"},
};

struct Scan {
  std::vector<std::string> violations;  // "file: include" for each upward or unknown include
  unsigned includes = 0;                // project includes looked at
};

Scan ScanTree(const fs::path& root) {
  static const std::regex include(R"(^\s*#\s*include\s*"([^"/]+)/([^"]+)\")");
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
        const std::string target = m[1].str() + "/" + m[2].str();
        const auto found = layers.find(m[1].str());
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
  write("driver/Backend.cpp", "#include <memory>\n#include \"support/Check.h\"\n #  include \"sim/SimBoard.h\"\n");
  write("data/Table.h", "#include \"driver/PortDriver.h\"\n#include \"tests/common/Fixture.h\"\n");
  write("ports/I2CPort.h", "#include \"board/XC95Port.h\"\n");
  write("ports/Other.h", "#include \"board/XC95Port.h\"\n");
  const Scan scan = ScanTree(root);
  fs::remove_all(root);
  EXPECT_EQ(scan.includes, 6u);
  EXPECT_THAT(scan.violations, ::testing::UnorderedElementsAre("driver/Backend.cpp: sim/SimBoard.h",
                                                               "data/Table.h: tests/common/Fixture.h",
                                                               "ports/Other.h: board/XC95Port.h"));
}

}  // namespace
