// Paths as texts: joining, and comparing by whole components.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qv::bridge {

// `relative` appended to `base` with one "/" (none when `base` is empty or
// already ends with "/"); an absolute `relative` replaces `base`.
std::string join_path(std::string_view base, std::string_view relative);

// The components of `path`: "/" first for an absolute path, "." first for a
// path that starts with a "." component; then the names between separators,
// with empty ones (repeated or trailing separators) and later "." ones left
// out. ".." is an ordinary component.
std::vector<std::string_view> path_components(std::string_view path);

// Whether the two paths have the same components.
bool same_path(std::string_view a, std::string_view b);

// Whether the leading components of `path` are all the components of `folder`.
bool lies_under(std::string_view path, std::string_view folder);

}  // namespace qv::bridge
