// The installation and browser-registration probes, and the gathering of a
// whole Snapshot in the status worker.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "status_records.h"

namespace qv::bridge {

// Where the native helper may be installed: the user place (appended to the
// home folder) and the system place.
inline constexpr std::string_view HELPER_USER_PLACE =
    "Library/Application Support/Quorvix/Vexley/bin/quorvix-print-host";
inline constexpr std::string_view HELPER_SYSTEM_PLACE =
    "/Library/Application Support/Quorvix/Vexley/bin/quorvix-print-host";

enum class InstallScope { User, System };

struct ManifestPlace {
  InstallScope scope;
  std::string_view path;  // User: appended to the home folder; System: absolute
};

// The browsers' native-messaging manifests, in the order they are checked:
// Google Chrome, Chrome for Testing, Chromium, Vivaldi, Brave, Microsoft Edge.
inline constexpr std::array<ManifestPlace, 12> NATIVE_MANIFEST_PATHS{{
    {InstallScope::User, "Library/Application Support/Google/Chrome/NativeMessagingHosts/com.quorvix.print.json"},
    {InstallScope::User, "Library/Application Support/Google/ChromeForTesting/NativeMessagingHosts/com.quorvix.print.json"},
    {InstallScope::User, "Library/Application Support/Chromium/NativeMessagingHosts/com.quorvix.print.json"},
    {InstallScope::User, "Library/Application Support/Vivaldi/NativeMessagingHosts/com.quorvix.print.json"},
    {InstallScope::User, "Library/Application Support/BraveSoftware/Brave-Browser/NativeMessagingHosts/com.quorvix.print.json"},
    {InstallScope::User, "Library/Application Support/Microsoft Edge/NativeMessagingHosts/com.quorvix.print.json"},
    {InstallScope::System, "/Library/Google/Chrome/NativeMessagingHosts/com.quorvix.print.json"},
    {InstallScope::System, "/Library/Google/ChromeForTesting/NativeMessagingHosts/com.quorvix.print.json"},
    {InstallScope::System, "/Library/Application Support/Chromium/NativeMessagingHosts/com.quorvix.print.json"},
    {InstallScope::System, "/Library/Application Support/Vivaldi/NativeMessagingHosts/com.quorvix.print.json"},
    {InstallScope::System, "/Library/Application Support/BraveSoftware/Brave-Browser/NativeMessagingHosts/com.quorvix.print.json"},
    {InstallScope::System, "/Library/Microsoft/Edge/NativeMessagingHosts/com.quorvix.print.json"},
}};

inline constexpr std::string_view NATIVE_HOST_NAME = "com.quorvix.print";

// The two extension origins ("chrome-extension://<id>/") a manifest must
// allow; the identifiers are set when the program is built.
extern const std::array<std::string_view, 2> ALLOWED_EXTENSION_ORIGINS;

// Gathers one Snapshot: installation, registration, queues, recent jobs,
// last contact and the warning. Cannot fail.
Snapshot collect_snapshot();
// The same with the home folder given (nothing: no home folder).
Snapshot collect_snapshot(const std::optional<std::string>& home);

// The helper's path: the user place when it holds a regular file, else the
// system place. Without a home folder the user place is taken relative to
// the working directory.
std::string resolve_host_path();
std::string resolve_host_path(const std::optional<std::string>& home);

// Whether `path` names a regular file, following symbolic links; any error is "no".
bool is_regular_file(const std::string& path);

struct Installation {
  std::string host_path;
  bool host_installed = false;
  bool browser_registered = false;
};

// The installation and registration probes for the home folder `home`.
Installation probe_installation(const std::optional<std::string>& home);

// Whether the manifest file at `manifest_path` registers the helper at
// `host_path`.
bool manifest_registers(const std::string& manifest_path, const std::string& host_path);

}  // namespace qv::bridge
