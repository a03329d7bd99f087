#include "account/installer_referral.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ravlen/account.h"
#include "ravlen/platform/folders.h"
#include "ravlen/utf8.h"

namespace ravlen::cloud {

namespace {

// At most `max` bytes of a regular file; none otherwise.
std::optional<std::string> read_small_file(const std::filesystem::path& path, uint64_t max) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> out;
  struct stat st{};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) <= max) {
    std::string data(static_cast<size_t>(max) + 1, '\0');
    size_t got = 0;
    ssize_t n = 0;
    while (got < data.size() && (n = ::read(fd, data.data() + got, data.size() - got)) > 0) got += n;
    if (n >= 0 && got <= max) {
      data.resize(got);
      out = std::move(data);
    }
  }
  ::close(fd);
  return out;
}

}  // namespace

std::optional<std::string> installer_referral_in(const std::filesystem::path& folder) {
  std::optional<std::string> bytes = read_small_file(folder / kInstallSourceFile, kInstallSourceMax);
  if (!bytes) return std::nullopt;
  std::string text;
  for (size_t pos = 0; pos < bytes->size();) utf8::append(text, utf8::next(*bytes, pos));
  return account::referral_from_installer_name(utf8::trim(text));
}

std::optional<std::string> installer_referral() {
  std::optional<std::filesystem::path> exe = platform::folders().exe_dir();
  if (!exe) return std::nullopt;
  return installer_referral_in(*exe);
}

}  // namespace ravlen::cloud
