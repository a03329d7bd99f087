/*
 * Measures the install and model folders and writes their total into a record file that already
 * exists. refresh_installed_size finds the layout, adds two folder_size walks and passes the sum
 * to write_installed_size. Failures on the way are skipped without a report.
 */
#include "update/installed_size.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <limits>
#include <vector>

#include "ravlen/files.h"
#include "ravlen/log.h"
#include "update/layout.h"

namespace ravlen::update {

uint64_t folder_size(const fs::path& folder) {
  uint64_t total = 0;
  std::vector<fs::path> pending{folder};
  while (!pending.empty()) {
    fs::path dir_path = std::move(pending.back());
    pending.pop_back();
    // The starting folder may itself be a link and is followed; below it O_NOFOLLOW keeps the walk
    // from entering a link that has taken a folder's place.
    int fd = ::open(dir_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (dir_path == folder ? 0 : O_NOFOLLOW));
    if (fd < 0) continue;
    // From here the stream owns the descriptor and closedir closes it; only a failed fdopendir
    // needs its own close.
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
      ::close(fd);
      continue;
    }
    while (dirent* e = ::readdir(dir)) {
      std::string_view name = e->d_name;
      if (name == "." || name == "..") continue;
      struct stat st;
      if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (S_ISDIR(st.st_mode))
        pending.push_back(dir_path / e->d_name);
      else
        total += static_cast<uint64_t>(st.st_size);
    }
    ::closedir(dir);
  }
  return total;
}

uint32_t installed_size_kib(uint64_t bytes) {
  return static_cast<uint32_t>(std::min<uint64_t>(bytes / 1024, std::numeric_limits<uint32_t>::max()));
}

void write_installed_size(const fs::path& record, uint64_t total_bytes) {
  struct stat st;
  // lstat does not follow a link, so a link in the record's place is left alone.
  if (::lstat(record.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  std::string text = std::to_string(installed_size_kib(total_bytes)) + "\n";
  if (!files::write_atomic(record, text, st.st_mode & 07777)) return;
  // The record counts KiB and the log line MiB: 5000000 bytes are written as 4882 and logged as 4.
  logf("ravlen: installed size updated: {} MB", total_bytes / 1048576);
}

void refresh_installed_size(const fs::path& model_dir, const fs::path& program) {
  auto layout = find_layout(program);
  uint64_t total = folder_size(layout ? layout->root : program.parent_path()) + folder_size(model_dir);
  if (layout) write_installed_size(layout->root / kInstalledSizeFile, total);
}

void refresh_installed_size(const fs::path& model_dir) {
  auto program = executable_path();
  if (!program) return;
  refresh_installed_size(model_dir, *program);
}

}  // namespace ravlen::update
