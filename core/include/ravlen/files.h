#pragma once
// Files: whole-file reads and the one atomic write used for every file that
// is rewritten (settings, history entries, reports).
#include <filesystem>
#include <string>
#include <string_view>

#include "ravlen/error.h"

namespace ravlen::files {

namespace fs = std::filesystem;

// File modes for private data.
inline constexpr unsigned kPrivateFile = 0600;
inline constexpr unsigned kPrivateDir = 0700;

// Reads the whole file. Errors carry the system's text as cause:
// "read {path}: No such file or directory".
Result<std::string> read_file(const fs::path& path);

// Writes data to a temporary sibling (`tmp_path`, or path + ".tmp" when empty),
// flushes it to the disk, renames it over path and flushes the folder, so that
// a reader sees either the old or the new content, never a part.
Status write_atomic(const fs::path& path, std::string_view data, unsigned mode = kPrivateFile,
                    const fs::path& tmp_path = {});

// Creates the folder and its missing ancestors; folders this call creates get
// `mode`. An existing folder is left as it is.
Status create_dirs(const fs::path& path, unsigned mode = kPrivateDir);

// The system error text for errno `err` ("No space left on device").
std::string errno_text(int err);
// An Error "what {path}" caused by the system error `err`; kind "errno:<n>".
Error os_error(std::string what, int err);

}  // namespace ravlen::files
