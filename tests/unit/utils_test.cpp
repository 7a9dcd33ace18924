/*
 * Checks by small tables how the helpers split a file name at its last backslash and at the last
 * dot after it, how letters are upper-cased, and that an empty name ends the process. The
 * stripping helpers return their result and also leave it in the argument, so their tests compare
 * both.
 */
#include "vela/support/Utils.h"

#include <gtest/gtest.h>

namespace {

struct NameCase {
  const char* name;
  const char* expected;
};

TEST(Utils, StripSuffix) {
  // The dot in dir.x\file lies before the last backslash and cuts nothing, while the leading dot
  // of .profile starts a suffix and leaves an empty name.
  const NameCase cases[] = {{"a.b.c", "a.b"},           {"dir.x\\file", "dir.x\\file"}, {".profile", ""},
                            {"name", "name"},           {"D:\\bin\\tool.exe", "D:\\bin\\tool"},
                            {"a/b.c/d", "a/b"}};  // '/' is an ordinary character
  for (const NameCase& c : cases) {
    std::string s = c.name;
    EXPECT_EQ(StripSuffix(s), c.expected) << c.name;
    EXPECT_EQ(s, c.expected);
  }
}

TEST(Utils, GetSuffix) {
  const NameCase cases[] = {{"name.txt", "txt"}, {"name.", ""}, {"dir.x\\file", ""}, {"a.b.c", "c"}, {"plain", ""}};
  for (const NameCase& c : cases) EXPECT_EQ(GetSuffix(c.name), c.expected) << c.name;
}

TEST(Utils, StripPrefix) {
  const NameCase cases[] = {{"D:\\a\\b.c", "b.c"}, {"dir\\", ""}, {"D:file", "D:file"}, {"./saa7113", "./saa7113"}};
  for (const NameCase& c : cases) {
    std::string s = c.name;
    EXPECT_EQ(StripPrefix(s), c.expected) << c.name;
    EXPECT_EQ(s, c.expected);
  }
}

TEST(Utils, GetPrefix) {
  const NameCase cases[] = {{"D:\\a\\b.c", "D:\\a"}, {"\\x", ""}, {"file.c", ""}};
  for (const NameCase& c : cases) EXPECT_EQ(GetPrefix(c.name), c.expected) << c.name;
}

TEST(Utils, FrontEndNameFromAPath) {
  std::string s = "D:\\bin\\tool.exe";
  // The directory goes first: D:\bin\tool.exe becomes tool.exe, and the second call then leaves
  // tool.
  EXPECT_EQ(StripSuffix(StripPrefix(s)), "tool");
}

TEST(Utils, ToUpperChangesOnlyLetters) {
  std::string s = "-help";
  EXPECT_EQ(ToUpper(s), "-HELP");
  // The byte \xe4 is outside ASCII and has to come back unchanged.
  std::string mixed = "aZ09_\xe4";
  EXPECT_EQ(ToUpper(mixed), "AZ09_\xe4");
  std::string empty;
  EXPECT_EQ(ToUpper(empty), "");
}

TEST(UtilsDeathTest, EmptyFileNameIsAnInternalError) {
  std::string empty;
  EXPECT_DEATH(StripSuffix(empty), "fileName.empty\\(\\)==false");
  EXPECT_DEATH(StripPrefix(empty), "fileName.empty\\(\\)==false");
  EXPECT_DEATH(GetSuffix(empty), "fileName.empty\\(\\)==false");
  EXPECT_DEATH(GetPrefix(empty), "fileName.empty\\(\\)==false");
}

}  // namespace
