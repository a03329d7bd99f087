/*
 * Unpacks a gzip-compressed tar stream below an open folder, refusing names and links that could
 * lead outside it. unpack sets up the libarchive reader and hands it to an Unpacker, whose run
 * walks the headers in stream order. An entry passes normal_entry_name and Names before anything
 * is made for it; folders and files are then made at once, while links wait in links_ until the
 * last header is read. The first failure ends the run and leaves what was already made, so
 * clearing the folder is up to the caller.
 */
#include "update/archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "ravlen/files.h"
#include "update/fd.h"

namespace ravlen::update {
namespace {

constexpr size_t kReadBlock = 256 * 1024;

struct ArchiveFree {
  void operator()(archive* a) const { archive_read_free(a); }
};

// The name as it may appear in a message: control bytes as "?", at most 200 bytes.
std::string shown(std::string_view name) {
  std::string out(name.substr(0, 200));
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  return out;
}

Error unsafe(std::string_view name) { return Error("update archive: unsafe entry " + shown(name)); }

// Reads errno, so call it before another system call can change the value.
Error os_failure(const char* what, std::string_view name) {
  return Error(fmt::format("update archive: {} {}: {}", what, shown(name), files::errno_text(errno)));
}

// The folders, files and links seen so far, to refuse repeated names and
// entries below a file or a link whatever their order.
struct Names {
  std::set<std::string, std::less<>> dirs;  // named or implied by a deeper entry
  std::set<std::string, std::less<>> named_dirs, files, links;

  // Looks at named_dirs, not dirs: after "a/b" the entry "a/" is still accepted once, and a second
  // "a/" is refused.
  bool taken(const std::string& n) const { return named_dirs.contains(n) || files.contains(n) || links.contains(n); }

  // False when the entry may not stand where it would.
  bool add(const std::string& n, int type) {
    // After "a/b" a file or link named "a" is refused, because "a" already has to be a folder.
    if (taken(n) || (type != AE_IFDIR && dirs.contains(n))) return false;
    // For "a/b/c" the parents are "a" and "a/b". Neither may be a file or a link, and both are
    // recorded so that a later file cannot take their names.
    for (size_t slash = n.find('/'); slash != std::string::npos; slash = n.find('/', slash + 1)) {
      std::string parent = n.substr(0, slash);
      if (files.contains(parent) || links.contains(parent)) return false;
      dirs.insert(std::move(parent));
    }
    if (type == AE_IFDIR) {
      dirs.insert(n);
      named_dirs.insert(n);
    } else {
      (type == AE_IFREG ? files : links).insert(n);
    }
    return true;
  }
};

// Borrows the reader and the destination descriptor and closes neither. Names, counts and waiting
// links build up in the object, so one object serves one run.
class Unpacker {
 public:
  Unpacker(archive* a, int dest) : a_(a), dest_(dest) {}

  Result<Unpacked> run() {
    archive_entry* entry = nullptr;
    for (;;) {
      int rc = archive_read_next_header(a_, &entry);
      if (rc == ARCHIVE_EOF) break;
      if (rc != ARCHIVE_OK) return read_error();
      // Counted before the entry is looked at, so links and the top folder itself use up the limit
      // too.
      if (++out_.entries > kMaxEntries) return errorf("update archive: more than {} entries", kMaxEntries);
      if (auto ok = take(entry); !ok) return ok.error();
    }
    // Links come after the files and folders, so no file is ever written through a link from the
    // same archive.
    for (const auto& [name, target] : links_)
      if (auto ok = make_link(name, target); !ok) return ok.error();
    return out_;
  }

 private:
  Error read_error() const {
    const char* text = archive_error_string(a_);
    return Error(fmt::format("update archive: {}", text ? text : "unreadable"));
  }

  Status take(archive_entry* entry) {
    const char* raw = archive_entry_pathname(entry);
    std::string_view raw_name = raw ? raw : "";
    int type = archive_entry_filetype(entry);
    auto name = normal_entry_name(raw_name);
    // A tar hard link can carry the type of a regular file, so the type test alone would let it
    // through.
    if (!name || archive_entry_hardlink(entry) != nullptr || (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK))
      return unsafe(raw_name);
    // An empty name is the top folder, which exists already as the destination; a file or link
    // cannot take its place.
    if (name->empty()) {
      if (type != AE_IFDIR) return unsafe(raw_name);
      return {};
    }
    if (!names_.add(*name, type)) return unsafe(raw_name);
    if (type == AE_IFLNK) {
      const char* target = archive_entry_symlink(entry);
      if (!target || !link_stays_inside(*name, target)) return unsafe(raw_name);
      links_.emplace_back(*name, target);
      return {};
    }
    if (type == AE_IFDIR) {
      auto dir = open_dir(*name);
      if (!dir) return dir.error();
      return {};
    }
    return write_file(*name, entry);
  }

  // Opens the folder at `path` below the destination, making what is missing.
  Result<Fd> open_dir(std::string_view path) {
    // A duplicate, so that the caller's descriptor is neither replaced on the way down nor handed
    // out. An empty path returns this duplicate.
    Fd dir(::fcntl(dest_, F_DUPFD_CLOEXEC, 0));
    if (!dir.valid()) return os_failure("open", path);
    size_t from = 0;
    while (from < path.size()) {
      size_t end = path.find('/', from);
      if (end == std::string_view::npos) end = path.size();
      std::string part(path.substr(from, end - from));
      bool made = ::mkdirat(dir.get(), part.c_str(), 0755) == 0;
      if (!made && errno != EEXIST) return os_failure("make folder", path);
      // EEXIST above also covers a file or a link of that name; O_DIRECTORY and O_NOFOLLOW make
      // the open fail on those.
      Fd next(::openat(dir.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!next.valid()) return os_failure("open folder", path);
      // The mode asked of mkdirat is narrowed by the umask.
      if (made && ::fchmod(next.get(), 0755) != 0) return os_failure("set mode of", path);
      dir = std::move(next);
      from = end + 1;
    }
    return dir;
  }

  // The folder that holds `path` and the last component.
  Result<std::pair<Fd, std::string>> open_parent(std::string_view path) {
    // "a/b/c" gives the folder "a/b" and the name "c"; "c" alone gives the destination itself.
    size_t slash = path.rfind('/');
    auto dir = open_dir(slash == std::string_view::npos ? std::string_view() : path.substr(0, slash));
    if (!dir) return dir.error();
    return std::pair{std::move(*dir), std::string(slash == std::string_view::npos ? path : path.substr(slash + 1))};
  }

  Status write_file(const std::string& name, archive_entry* entry) {
    auto parent = open_parent(name);
    if (!parent) return parent.error();
    // One execute bit of the three is enough: 0700 becomes 0755, 0640 becomes 0644.
    mode_t mode = (archive_entry_perm(entry) & 0111) ? 0755 : 0644;
    Fd file(::openat(parent->first.get(), parent->second.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                     mode));
    if (!file.valid()) return os_failure("create", name);
    // Refuses an oversized file before its data is read. The subtraction cannot wrap because bytes
    // never passes kMaxUnpacked, and a negative size turns into a huge one in the cast and is
    // refused as well.
    if (archive_entry_size_is_set(entry) &&
        static_cast<uint64_t>(archive_entry_size(entry)) > kMaxUnpacked - out_.bytes)
      return too_large();
    // The highest position written, not the sum of the blocks. Blocks of 4096 bytes at 0 and 512
    // bytes at 1048576 give an end of 1049088, while bytes grows by 4608.
    uint64_t end = 0;
    for (;;) {
      const void* block = nullptr;
      size_t size = 0;
      la_int64_t offset = 0;
      int rc = archive_read_data_block(a_, &block, &size, &offset);
      if (rc == ARCHIVE_EOF) break;
      if (rc != ARCHIVE_OK) return read_error();
      if (offset < 0 || size > kMaxUnpacked - out_.bytes) return too_large();
      out_.bytes += size;
      if (auto ok = write_at(file.get(), static_cast<const char*>(block), size, offset); !ok)
        return os_failure("write", name);
      end = std::max<uint64_t>(end, static_cast<uint64_t>(offset) + size);
    }
    // A sparse file's last hole.
    if (archive_entry_size_is_set(entry) && static_cast<uint64_t>(archive_entry_size(entry)) > end &&
        ::ftruncate(file.get(), archive_entry_size(entry)) != 0)
      return os_failure("write", name);
    // The umask may have narrowed the mode given to openat.
    if (::fchmod(file.get(), mode) != 0) return os_failure("set mode of", name);
    return {};
  }

  // pwrite may take only part of a block, so it goes on from where the last call stopped. The
  // error is only a signal; write_file builds the message from errno.
  static Status write_at(int fd, const char* data, size_t size, la_int64_t offset) {
    while (size > 0) {
      ssize_t w = ::pwrite(fd, data, size, offset);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return Error("write");
      data += w;
      size -= static_cast<size_t>(w);
      offset += w;
    }
    return {};
  }

  Status make_link(const std::string& name, const std::string& target) {
    auto parent = open_parent(name);
    if (!parent) return parent.error();
    if (::symlinkat(target.c_str(), parent->first.get(), parent->second.c_str()) != 0)
      return os_failure("make link", name);
    return {};
  }

  static Error too_large() { return Error("update archive: more than 4 GiB of files"); }

  archive* a_;
  int dest_;
  Names names_;
  std::vector<std::pair<std::string, std::string>> links_;
  Unpacked out_;
};

}  // namespace

std::optional<uint64_t> gzip_stated_size(int fd) {
  struct stat st;
  // A gzip file has at least a 10-byte header and an 8-byte trailer, so a shorter one has no
  // length to read.
  if (::fstat(fd, &st) != 0 || st.st_size < 18) return std::nullopt;
  unsigned char tail[4];
  if (::pread(fd, tail, 4, st.st_size - 4) != 4) return std::nullopt;
  // The length is stored lowest byte first: 00 00 10 00 reads as 1048576.
  return uint64_t{tail[0]} | uint64_t{tail[1]} << 8 | uint64_t{tail[2]} << 16 | uint64_t{tail[3]} << 24;
}

Result<Unpacked> unpack(int archive_fd, int dest_fd) {
  std::unique_ptr<archive, ArchiveFree> a(archive_read_new());
  if (!a) return Error("update archive: out of memory");
  // Only gzip and tar are switched on, so the reader does not recognise other archive formats.
  archive_read_support_filter_gzip(a.get());
  archive_read_support_format_tar(a.get());
  if (archive_read_open_fd(a.get(), archive_fd, kReadBlock) != ARCHIVE_OK) {
    const char* text = archive_error_string(a.get());
    return Error(fmt::format("update archive: {}", text ? text : "unreadable"));
  }
  return Unpacker(a.get(), dest_fd).run();
}

}  // namespace ravlen::update
