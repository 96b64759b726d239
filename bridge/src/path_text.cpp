/*
 * Path text helpers that never touch the file system. Because comparison works on components,
 * "/a//b/" and "/a/./b" both equal "/a/b", but ".." is not resolved, so "/a/../b" differs from
 * "/b".
 */
#include "path_text.h"

#include <algorithm>

namespace qv::bridge {

std::string join_path(std::string_view base, std::string_view relative) {
  if (relative.starts_with('/') || base.empty()) return std::string(relative);
  std::string joined(base);
  if (!joined.ends_with('/')) joined += '/';
  joined += relative;
  return joined;
}

std::vector<std::string_view> path_components(std::string_view path) {
  std::vector<std::string_view> components;
  std::size_t i = 0;
  if (path.starts_with('/')) {
    components.push_back(path.substr(0, 1));
    i = 1;
  }
  // The <= lets the name after the last slash be read; "a/b" yields "a" and then "b".
  while (i <= path.size()) {
    std::size_t end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view name = path.substr(i, end - i);
    const bool leading_dot = i == 0 && name == ".";
    if (!name.empty() && (name != "." || leading_dot)) components.push_back(name);
    i = end + 1;
  }
  return components;
}

bool same_path(std::string_view a, std::string_view b) {
  return path_components(a) == path_components(b);
}

bool lies_under(std::string_view path, std::string_view folder) {
  const auto inner = path_components(path);
  const auto outer = path_components(folder);
  return inner.size() >= outer.size() && std::equal(outer.begin(), outer.end(), inner.begin());
}

}  // namespace qv::bridge
