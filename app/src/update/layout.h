#pragma once
// The installed program's folders: each version in its own folder, the link
// "current" naming the one that starts.
//
//   <root>/versions/<version>/amber-pelican   the program and its libraries
//   <root>/current -> versions/<version>      what the launcher and autostart run
//   <root>/installed-size                     made by the install rules
//
// The root is found from the running program's real path; a copy that does
// not stand in this layout cannot update itself.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "ravlen/error.h"

namespace ravlen::update {

namespace fs = std::filesystem;

inline constexpr std::string_view kVersionsFolder = "versions";
inline constexpr std::string_view kCurrentLink = "current";
inline constexpr std::string_view kStagingFolder = ".staging";
inline constexpr std::string_view kProgramFile = "amber-pelican";
inline constexpr std::string_view kNotUpdatable = "this copy cannot update itself";

struct Layout {
  fs::path root;
  std::string running;  // the running version's folder name
};

// The running program's real path (links resolved).
Result<fs::path> executable_path();

// The layout around a program at this real path: the program's folder is
// named as a canonical version, stands in "versions", and "current" beside
// that is a link.
std::optional<Layout> find_layout(const fs::path& program);
// The layout of the program at `program` (none: this process's), or the
// error kNotUpdatable saying why there is none.
Result<Layout> updatable_layout(const std::optional<fs::path>& program);

// What the launcher and the start at login run: <root>/current/amber-pelican
// in the layout, else the program's own path.
fs::path launcher_path();

// Unpacks the package (read from its first byte) into <root>/.staging,
// flushes it to disk, checks that its program starts and answers the
// version (program_probe.h), renames it to versions/<version>, renames a new link
// over "current" and drops every version folder but the running and the new
// one. On failure "current" stays as it was and the new folders are gone.
Status install_version(const Layout& layout, int package_fd, const std::string& version);

// After a restart that failed: "current" names the running version again and
// the folder it named instead is removed, so that the version can be
// installed again later.
Status switch_back(const Layout& layout);

// Replaces this process with <root>/current/amber-pelican, with the same
// arguments. Returns only when that fails.
Status restart_current(const Layout& layout);

}  // namespace ravlen::update
