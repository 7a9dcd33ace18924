/*
 * Upper-cases strings and splits file names at their last backslash or last dot. ToUpper and the
 * Strip functions change the caller's string and return it, while the Get functions return a new
 * one.
 */
#include "vela/support/Utils.h"

#include <cctype>

#include "vela/support/Check.h"

namespace {

constexpr char directorySeparator = '\\';
constexpr char suffixSeparator = '.';

// Index of the suffix dot of the last component, or npos.
std::string::size_type SuffixDot(const std::string& fileName) {
  // Scanning backwards stops at the first backslash, so a dot in a directory name, as in
  // dir.x\file, yields npos.
  for (auto i = fileName.size(); i-- > 0;) {
    if (fileName[i] == suffixSeparator) return i;
    if (fileName[i] == directorySeparator) break;
  }
  return std::string::npos;
}

}  // namespace

std::string& ToUpper(std::string& s) {
  // Without the unsigned char cast, a negative char would be undefined behaviour in toupper.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string& StripSuffix(std::string& fileName) {
  VELA_CHECK(fileName.empty()==false);
  auto dot = SuffixDot(fileName);
  // The dot goes too: a.b.c becomes a.b.
  if (dot != std::string::npos) fileName.erase(dot);
  return fileName;
}

std::string GetSuffix(const std::string& fileName) {
  VELA_CHECK(fileName.empty()==false);
  auto dot = SuffixDot(fileName);
  return dot == std::string::npos ? std::string() : fileName.substr(dot + 1);
}

std::string& StripPrefix(std::string& fileName) {
  VELA_CHECK(fileName.empty()==false);
  auto slash = fileName.rfind(directorySeparator);
  if (slash != std::string::npos) fileName.erase(0, slash + 1);
  return fileName;
}

// A name without a backslash has no directory part: the prefix is empty.
std::string GetPrefix(const std::string& fileName) {
  VELA_CHECK(fileName.empty()==false);
  auto slash = fileName.rfind(directorySeparator);
  return slash == std::string::npos ? std::string() : fileName.substr(0, slash);
}
