#pragma once
// Start at login: an XDG autostart entry "{bundle id}.desktop" in
// $XDG_CONFIG_HOME/autostart that starts this program with "--autostart".
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "ravlen/error.h"

namespace ravlen::main {

inline constexpr std::string_view kAutostartSwitch = "--autostart";

// The entry's path; none without a settings folder.
std::optional<std::filesystem::path> autostart_entry_path();

// One argument of an Exec line: quoted when it holds a character the
// Desktop Entry rules reserve, "%" doubled, then escaped as a string value.
std::string desktop_exec_arg(std::string_view arg);
// The whole entry for a program path.
std::string autostart_entry(const std::filesystem::path& program);

// Writes (on) or deletes (off) the entry, which starts the program the
// launcher starts (the installed "current" version, else this program). Logs "ravlen: start at login on|off",
// or "ravlen: start at login could not be set: {}"; nothing else happens on failure.
void apply_autostart(bool on);

}  // namespace ravlen::main
