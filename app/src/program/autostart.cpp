/*
 * Turns start at login on by writing a desktop entry into the autostart folder, and off by
 * deleting it. apply_autostart finds the entry's path and runs one of the two file steps; a
 * missing folder or a failed step ends up in the same Status, which decides the one log line. The
 * entry's text is built apart from the writing, with the program path escaped for the Exec line.
 */
#include "program/autostart.h"

#include <unistd.h>

#include <cerrno>

#include "ravlen/files.h"
#include "ravlen/log.h"
#include "ravlen/platform/folders.h"
#include "shell/app_config.h"
#include "update/layout.h"

namespace ravlen::main {

namespace fs = std::filesystem;

std::optional<fs::path> autostart_entry_path() {
  // The settings folder is "<config home>/Amber Pelican"; the autostart
  // folder sits beside it.
  std::optional<fs::path> config = platform::folders().config_dir();
  if (!config) return std::nullopt;
  return config->parent_path() / "autostart" / (std::string(app_config::kBundleIdentifier) + ".desktop");
}

// Works in two passes whose order matters: quoting first, then the string-value escapes, which
// double the backslashes that quoting added. So /opt/a $b turns into "/opt/a \$b" and leaves as
// "/opt/a \\$b". An empty argument becomes a pair of quotes.
std::string desktop_exec_arg(std::string_view arg) {
  static constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
  std::string quoted;
  if (arg.empty() || arg.find_first_of(kReserved) != std::string_view::npos) {
    quoted = "\"";
    for (char c : arg) {
      if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
      quoted += c;
    }
    quoted += '"';
  } else {
    quoted = arg;
  }
  // Field codes start with "%"; then the value is a string whose escapes
  // are "\\", "\n", "\t" and "\r".
  std::string out;
  for (char c : quoted) {
    switch (c) {
      case '%': out += "%%"; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

std::string autostart_entry(const fs::path& program) {
  return fmt::format(
      "[Desktop Entry]\nType=Application\nName={}\nExec={} {}\nTerminal=false\nX-GNOME-Autostart-enabled=true\n",
      app_config::kProductName, desktop_exec_arg(program.string()), kAutostartSwitch);
}

namespace {

Status write_entry(const fs::path& path) {
  if (auto made = files::create_dirs(path.parent_path(), files::kPrivateDir); !made) return made;
  return files::write_atomic(path, autostart_entry(update::launcher_path()), 0644);
}

Status remove_entry(const fs::path& path) {
  // An entry that is already gone counts as removed, so switching off twice succeeds.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return files::os_error("remove " + path.string(), errno);
  return {};
}

}  // namespace

void apply_autostart(bool on) {
  std::optional<fs::path> path = autostart_entry_path();
  Status done = !path ? Status(Error("no settings folder")) : on ? write_entry(*path) : remove_entry(*path);
  if (done)
    logf("ravlen: start at login {}", on ? "on" : "off");
  else
    logf("ravlen: start at login could not be set: {}", done.error().text());
}

}  // namespace ravlen::main
