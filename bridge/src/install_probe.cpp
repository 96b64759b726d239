/*
 * Checks whether the native helper is installed and registered with the browsers, and gathers a
 * whole Snapshot for the status worker. probe_installation first picks the helper path, then takes
 * its scope from whether that path lies under the home folder, and keeps only the manifests of
 * that scope. Registration holds only when at least one manifest is kept and each kept one names
 * the host, uses stdio, allows exactly the two build-time origins and points at the helper's file.
 * collect_snapshot adds the queue probe and, when there is a home folder, the job history and last
 * contact, and merges their warnings.
 */
#include "install_probe.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include "qv/file_read.h"
#include "job_history.h"
#include "path_text.h"
#include "qv/home.h"
#include "queue_probe.h"

#ifndef QV_EXTENSION_ID_1
#error "QV_EXTENSION_ID_1 must be set by the build"
#endif
#ifndef QV_EXTENSION_ID_2
#error "QV_EXTENSION_ID_2 must be set by the build"
#endif

namespace qv::bridge {

// Each origin is built by literal concatenation at compile time, so the build must define both
// identifiers as string literals.
const std::array<std::string_view, 2> ALLOWED_EXTENSION_ORIGINS{
    "chrome-extension://" QV_EXTENSION_ID_1 "/",
    "chrome-extension://" QV_EXTENSION_ID_2 "/",
};

namespace {

// The canonical form of `path` (absolute, links, "." and ".." resolved).
std::optional<std::string> canonical_path(const std::string& path) {
  // realpath takes a C string, so an embedded NUL would silently shorten the path; such a path is
  // refused.
  if (path.find('\0') != std::string::npos) return std::nullopt;
  // With a null buffer realpath allocates its result, so the unique_ptr releases it with free.
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return std::nullopt;
  return std::string(resolved.get());
}

// The folder that holds the file at `path`.
std::string_view folder_of(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {};
  // A file directly under the root gives "/" rather than an empty folder ("/a.json" gives "/"); a
  // bare name gives empty, which join_path treats as having no base.
  return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

bool allows_exactly_our_origins(const std::vector<std::string>& origins) {
  // A missing or extra origin fails the size check; with equal sizes, each allowed origin must
  // also be found in the list.
  if (origins.size() != ALLOWED_EXTENSION_ORIGINS.size()) return false;
  return std::all_of(ALLOWED_EXTENSION_ORIGINS.begin(), ALLOWED_EXTENSION_ORIGINS.end(),
                     [&](std::string_view allowed) {
                       return std::find(origins.begin(), origins.end(), allowed) != origins.end();
                     });
}

InstallScope install_scope(const std::optional<std::string>& home, std::string_view host_path) {
  // Without a home folder the helper always counts as installed system-wide.
  return home && lies_under(host_path, *home) ? InstallScope::User : InstallScope::System;
}

// The manifests that decide registration in `scope`, in checking order.
std::vector<std::string> kept_manifests(const std::optional<std::string>& home, InstallScope scope) {
  std::vector<std::string> candidates;
  for (const ManifestPlace& place : NATIVE_MANIFEST_PATHS) {
    if (place.scope == InstallScope::User) {
      if (home) candidates.push_back(join_path(*home, place.path));
    } else {
      candidates.emplace_back(place.path);
    }
  }
  // Without a home folder the user places are skipped and nothing is filtered, so every system
  // manifest is checked.
  if (!home) return candidates;
  // A candidate stays only when lying under home matches the scope; for User scope that keeps the
  // six home-joined places and drops the absolute ones.
  std::erase_if(candidates, [&](const std::string& candidate) {
    return lies_under(candidate, *home) != (scope == InstallScope::User);
  });
  return candidates;
}

}  // namespace

bool is_regular_file(const std::string& path) {
  if (path.find('\0') != std::string::npos) return false;
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool manifest_registers(const std::string& manifest_path, const std::string& host_path) {
  auto content = read_whole_file(manifest_path);
  if (!content) return false;
  auto manifest = read_native_manifest(*content);
  if (!manifest) return false;
  if (manifest->name != NATIVE_HOST_NAME) return false;
  if (manifest->type != "stdio") return false;
  if (!allows_exactly_our_origins(manifest->allowed_origins)) return false;

  // A relative helper path is taken from the manifest's folder.
  const std::string helper = join_path(folder_of(manifest_path), manifest->path);
  if (!is_regular_file(helper) || !is_regular_file(host_path)) return false;
  const auto canonical_helper = canonical_path(helper);
  const auto canonical_host = canonical_path(host_path);
  // Canonical forms resolve links, so two names for one file match; if either cannot be resolved,
  // the texts are compared component by component instead.
  if (canonical_helper && canonical_host) return same_path(*canonical_helper, *canonical_host);
  return same_path(helper, host_path);
}

std::string resolve_host_path(const std::optional<std::string>& home) {
  std::string user_candidate = home ? join_path(*home, HELPER_USER_PLACE) : std::string(HELPER_USER_PLACE);
  if (is_regular_file(user_candidate)) return user_candidate;
  return std::string(HELPER_SYSTEM_PLACE);
}

std::string resolve_host_path() { return resolve_host_path(home_folder()); }

Installation probe_installation(const std::optional<std::string>& home) {
  Installation result;
  result.host_path = resolve_host_path(home);
  // The helper path is resolved once so installation, scope and the manifest checks all refer to
  // the same file.
  result.host_installed = is_regular_file(result.host_path);
  const std::vector<std::string> manifests = kept_manifests(home, install_scope(home, result.host_path));
  result.browser_registered =
      !manifests.empty() && std::all_of(manifests.begin(), manifests.end(), [&](const std::string& manifest) {
        return manifest_registers(manifest, result.host_path);
      });
  return result;
}

Snapshot collect_snapshot(const std::optional<std::string>& home) {
  Installation installation = probe_installation(home);
  // Without a home folder the queues are still probed, but jobs and last contact stay empty and
  // add no warning.
  const std::optional<std::string> state_folder = state_folder_path(home);
  QueueProbe queues = probe_queues();
  JobHistory history;
  std::optional<std::uint64_t> last_contact_ms;
  if (state_folder) {
    history = probe_job_history(*state_folder);
    last_contact_ms = probe_activity(*state_folder);
  }

  Snapshot snapshot;
  snapshot.host_path = std::move(installation.host_path);
  snapshot.host_installed = installation.host_installed;
  snapshot.browser_registered = installation.browser_registered;
  snapshot.queues = std::move(queues.queues);
  snapshot.jobs = std::move(history.jobs);
  snapshot.last_contact_ms = last_contact_ms;
  snapshot.warning = join_warnings(queues.warning, history.warning);
  return snapshot;
}

Snapshot collect_snapshot() { return collect_snapshot(home_folder()); }

}  // namespace qv::bridge
