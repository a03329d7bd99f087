#pragma once
// Unpacking an update package (.tar.gz) into an empty private folder.
//
// Only regular files, folders and symbolic links whose target stays inside
// are taken; absolute names, "..", repeated names, entries below a file or a
// link, hard links, devices and FIFOs are refused ("update archive: unsafe
// entry {name}"). Every file and folder is made below the destination's
// descriptor with O_NOFOLLOW and O_EXCL, links are made last, files get mode
// 0755 when the archive marks them executable and 0644 otherwise, folders
// 0755. At most 20,000 entries and 4 GiB of file data.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ravlen/error.h"

namespace ravlen::update {

inline constexpr size_t kMaxEntries = 20'000;
inline constexpr uint64_t kMaxUnpacked = 4ull << 30;

// An entry's name in normal form: its components joined by "/", a leading
// "./" and a trailing "/" left out; "" for the archive's top folder itself.
// None when it is absolute, has an empty, "." or ".." component after the
// first, or is longer than a path may be.
std::optional<std::string> normal_entry_name(std::string_view name);

// True when a link at `entry` (normal form) with this target stays inside
// the top folder: a relative target whose ".." steps all come first and climb
// no higher than the top folder.
bool link_stays_inside(std::string_view entry, std::string_view target);

struct Unpacked {
  size_t entries = 0;
  uint64_t bytes = 0;
};

// The unpacked length a gzip stream states in its last four bytes (modulo
// 4 GiB), read from the file without moving its offset; none when unreadable.
std::optional<uint64_t> gzip_stated_size(int fd);

// Reads the .tar.gz from `archive_fd` at its current offset and unpacks it
// into the empty folder open as `dest_fd`.
Result<Unpacked> unpack(int archive_fd, int dest_fd);

}  // namespace ravlen::update
