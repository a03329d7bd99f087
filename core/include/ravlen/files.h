#pragma once
// Files: bounded whole-file reads and the one atomic write used for every file
// that is rewritten (settings, history entries, reports).
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "ravlen/error.h"

namespace ravlen::files {

namespace fs = std::filesystem;

// File modes for private data.
inline constexpr unsigned kPrivateFile = 0600;
inline constexpr unsigned kPrivateDir = 0700;

// The kind of the error for a file that is not a regular file (a pipe, a
// device, a folder) or that is larger than the reader's limit.
inline constexpr std::string_view kRefusedKind = "files:refused";

// Reads the whole file, following links, when it is a regular file of at most
// `max_bytes` bytes. The open never blocks (a pipe in the file's place is
// refused, not waited on), and no more than `max_bytes` + 1 bytes are ever
// read, so a file that grows while it is read is refused as well. Errors name
// the file: "read {path}: No such file or directory", "read {path}: not a
// regular file", "read {path}: larger than {max_bytes} bytes".
Result<std::string> read_file(const fs::path& path, uint64_t max_bytes);

// A read-only descriptor of a regular file of at most `max_bytes` bytes,
// opened and checked as read_file does; the caller closes it and reads it with
// its own bound.
Result<int> open_regular(const fs::path& path, uint64_t max_bytes);

// Logs "ravlen: {area}: skipped {error}" the first time this process skips
// the file; later skips of the same path stay quiet.
void log_skipped_once(std::string_view area, const fs::path& path, const Error& why);

// A write-only descriptor of the regular file at `path`; `flags` may add
// O_CREAT, O_EXCL, O_TRUNC and O_APPEND. The open never follows a link in the
// file's place and never blocks on a special file: a link, a pipe, a device
// or a folder there is refused (kind kRefusedKind) and left as it is, and
// O_TRUNC is applied only once the file is known to be a regular one. Errors
// name the file: "write {path}: a link, not a regular file", "write {path}:
// not a regular file", "write {path}: No space left on device".
Result<int> open_for_write(const fs::path& path, int flags, unsigned mode = kPrivateFile);

// Writes data to a temporary sibling (`tmp_path`, or path + ".tmp" when empty),
// flushes it to the disk, renames it over path and flushes the folder, so that
// a reader sees either the old or the new content, never a part. A regular
// file left at the temporary name is replaced; anything else there (a link, a
// pipe, a folder) is refused and left alone. A failed write removes its
// temporary file and leaves path as it was.
Status write_atomic(const fs::path& path, std::string_view data, unsigned mode = kPrivateFile,
                    const fs::path& tmp_path = {});

// Creates the folder and its missing ancestors; folders this call creates get
// `mode`. An existing folder is left as it is.
Status create_dirs(const fs::path& path, unsigned mode = kPrivateDir);

// Creates the folder as create_dirs does (kPrivateDir), then checks that it
// is private: a real folder (not a link), of this user, closed to other
// users. Anything else under its name is refused and left as it is: "{path}
// is not a folder", "{path} belongs to another user", "{path} is open to
// other users".
Status create_private_dir(const fs::path& path);

// The system error text for errno `err` ("No space left on device").
std::string errno_text(int err);
// An Error "what {path}" caused by the system error `err`; kind "errno:<n>".
Error os_error(std::string what, int err);
// The errno of the first error in the chain made by os_error; 0 when none.
int errno_of(const Error& e);
// Whether the error is a full disk or an exhausted quota.
bool is_disk_full(const Error& e);

}  // namespace ravlen::files
