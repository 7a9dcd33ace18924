#include "vela/support/LinkTarget.h"

#include <filesystem>
#include <system_error>

namespace vela {

namespace {

// As many links as the system itself follows in one name before it gives up.
constexpr int maxLinks = 40;

}  // namespace

bool ResolveLinkTarget(const std::string& name, std::string& target, std::string& error) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path path = fs::absolute(name, ec);
  if (ec) {
    error = ec.message();
    return false;
  }
  for (int links = 0;; ++links) {
    const fs::file_status status = fs::symlink_status(path, ec);
    if (ec && status.type() != fs::file_type::not_found) {
      error = ec.message();
      return false;
    }
    if (status.type() != fs::file_type::symlink) break;
    if (links == maxLinks) {
      error = "Too many levels of symbolic links";
      return false;
    }
    const fs::path next = fs::read_symlink(path, ec);
    if (ec) {
      error = ec.message();
      return false;
    }
    // A relative link counts from the folder that holds it.
    path = next.is_absolute() ? next : path.parent_path() / next;
  }
  target = path.string();
  return true;
}

}  // namespace vela
