// An update package (.tar.gz) unpacked into an empty folder: whatever the
// archive holds, nothing is made outside that folder.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "fuzz_check.h"
#include "update/archive.h"

namespace fs = std::filesystem;

// A private folder under /tmp, removed when the run ends.
struct Sandbox {
  fs::path path;
  Sandbox() {
    char tmpl[] = "/tmp/update-archive-fuzz-XXXXXX";
    FUZZ_CHECK(mkdtemp(tmpl) != nullptr);
    path = tmpl;
  }
  ~Sandbox() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ravlen;
  // One in-memory package and one sandbox for the whole run; the sandbox
  // holds only the destination, which is emptied after every input.
  static const int package = memfd_create("package", MFD_CLOEXEC);
  static const Sandbox box;
  const fs::path& sandbox = box.path;
  FUZZ_CHECK(package >= 0);
  FUZZ_CHECK(::ftruncate(package, 0) == 0);
  FUZZ_CHECK(::pwrite(package, data, size, 0) == static_cast<ssize_t>(size));
  FUZZ_CHECK(::lseek(package, 0, SEEK_SET) == 0);
  const fs::path dest = sandbox / "dest";
  FUZZ_CHECK(fs::create_directory(dest));
  int dest_fd = ::open(dest.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  FUZZ_CHECK(dest_fd >= 0);
  (void)update::unpack(package, dest_fd);
  ::close(dest_fd);
  size_t beside = 0;
  for (const auto& e : fs::directory_iterator(sandbox)) beside += e.path() != dest;
  FUZZ_CHECK(beside == 0);
  fs::remove_all(dest);
  return 0;
}
