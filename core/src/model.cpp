/*
 * Describes the built-in speech model, finds its folder and checks its files by size and SHA-256.
 * Results of hashing are kept in a small JSON file inside the model folder, as size and
 * modification time under each file name. verify_files reads that cache, hashes what it cannot
 * skip, deletes files with wrong content and writes the cache back. record_verified adds a single
 * file whose hash the caller has already checked.
 */
#include "ravlen/model.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <optional>

#include "ravlen/files.h"
#include "ravlen/json.h"
#include "ravlen/log.h"
#include "ravlen/platform/folders.h"

namespace ravlen::model {

const ModelSpec& builtin_manifest() {
  static const ModelSpec manifest{
      "parakeet-ultra-int8",
      "https://huggingface.co/leogaudin/sherpa-onnx-nemo-parakeet-ultra-int8/resolve/"
      "f7bc472677ff70be95cdb0ef9df509fee6f5ec0b",
      {
          {"tokens.txt", "d58544679ea4bc6ac563d1f545eb7d474bd6cfa467f0a6e2c1dc1c7d37e3c35d", 93'939},
          {"decoder.int8.onnx", "94373c6405c8149d1c9d1e9862514e0e3e88dab1c7de18fac9d5df9c6ba5efdd", 11'845'275},
          {"joiner.int8.onnx", "8a71aaccfdba3d451775507a889afd2257d2e754463fd81095a8c8f290f924c2", 6'355'277},
          {"encoder.int8.onnx", "8bd3b8dc07056def6dfd19910e9f90c9e1a4e7e20901f58bdfe2a570a8081a2a", 652'282'340},
      }};
  return manifest;
}

uint64_t total_size(const ModelSpec& manifest) {
  uint64_t total = 0;
  for (const auto& f : manifest.files) total += f.size;
  return total;
}

// The environment variable names the model folder itself, so the manifest's id is not appended to
// it as it is to the data folder.
Result<fs::path> model_dir(const ModelSpec& manifest) {
  if (const char* v = std::getenv("RAVLEN_MODEL_DIR")) return fs::path(v);
  auto* folders = platform::try_service<platform::Folders>();
  std::optional<fs::path> data = folders ? folders->data_dir() : std::nullopt;
  if (!data) return Error("no folder for the model files: the home folder is unknown");
  return *data / "models" / manifest.id;
}

namespace {

struct Meta {
  uint64_t size;
  Nanos mtime;
};

std::optional<Meta> file_meta(const fs::path& path, int* err = nullptr) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    if (err) *err = errno;
    return std::nullopt;
  }
  // Times before 1970 become 0, since the seconds are cast to Nanos. Otherwise 5 s and 7 ns give
  // 5000000007.
  Nanos mtime = 0;
  if (st.st_mtim.tv_sec >= 0)
    mtime = static_cast<Nanos>(st.st_mtim.tv_sec) * 1'000'000'000u + static_cast<Nanos>(st.st_mtim.tv_nsec);
  return Meta{static_cast<uint64_t>(st.st_size), mtime};
}

// A regular file (or what it links to) of exactly `size` bytes.
bool has_size(const fs::path& path, uint64_t size) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) == size;
}

// Digits are taken from the low end and put in front: 120 grows as "0", "20", "120". Zero would
// leave the loop with empty text, hence the early return.
std::string nanos_text(Nanos v) {
  if (v == 0) return "0";
  std::string out;
  while (v > 0) {
    out.insert(out.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
    v /= 10;
  }
  return out;
}

void remove_quietly(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

}  // namespace

// Looks at sizes only; a file of the right length with wrong content passes here and is caught by
// verify_files.
bool files_present(const ModelSpec& manifest, const fs::path& folder) {
  for (const auto& f : manifest.files)
    if (!has_size(folder / f.name, f.size)) return false;
  return true;
}

uint64_t bytes_present(const ModelSpec& manifest, const fs::path& folder) {
  uint64_t total = 0;
  for (const auto& f : manifest.files) {
    if (has_size(folder / f.name, f.size)) {
      total += f.size;
    } else if (auto part = file_meta(folder / (f.name + ".part"))) {
      // Capped so that the sum never exceeds the manifest's total: a part of 130 bytes for a file
      // of 100 counts as 100.
      total += std::min(part->size, f.size);
    }
  }
  return total;
}

// Returns lower-case hex, the form the manifest uses, so callers can compare the strings directly.
// The file is read in 1 MiB blocks to keep memory use constant for large models.
Result<std::string> sha256_file(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return files::os_error("open " + path.string(), errno);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
    ::close(fd);
    return Error("hash " + path.string() + ": SHA-256 unavailable");
  }
  constexpr size_t kBlock = 1024 * 1024;
  std::unique_ptr<unsigned char[]> buf(new unsigned char[kBlock]);
  for (;;) {
    ssize_t n = ::read(fd, buf.get(), kBlock);
    if (n < 0) {
      if (errno == EINTR) continue;
      // errno is saved before close, which may overwrite it.
      int err = errno;
      ::close(fd);
      return files::os_error("read " + path.string(), err);
    }
    if (n == 0) break;
    EVP_DigestUpdate(ctx.get(), buf.get(), static_cast<size_t>(n));
  }
  ::close(fd);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &len);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(len * 2);
  for (unsigned i = 0; i < len; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

// One malformed entry discards the whole cache. That costs only time, because files without an
// entry are hashed again.
VerifiedCache load_verified_cache(const fs::path& folder) {
  auto text = files::read_file(folder / kVerifiedFile, kMaxVerifiedBytes);
  if (!text) return {};
  auto doc = json::parse_strict(*text);
  if (!doc || !doc->is_object()) return {};
  VerifiedCache cache;
  for (const auto& [name, value] : doc->items()) {
    if (!value.is_array() || value.size() != 2) return {};
    auto size = json::get_u64(value[0]);
    auto mtime = json::get_u64(value[1]);
    if (!size || !mtime) return {};
    cache[name] = VerifiedEntry{*size, static_cast<Nanos>(*mtime)};
  }
  return cache;
}

// Writes one object with a pair for each file, such as {"tokens.txt":[93939,5000000007]}, which
// load_verified_cache reads back as size and time. Names go through the JSON writer for quoting.
std::string format_verified_cache(const VerifiedCache& cache) {
  std::string out = "{";
  bool first = true;
  for (const auto& [name, entry] : cache) {
    if (!first) out += ',';
    first = false;
    out += json::dump(json::Json(name));
    out += ":[";
    out += std::to_string(entry.size);
    out += ',';
    out += nanos_text(entry.mtime);
    out += ']';
  }
  out += '}';
  return out;
}

// Failures are only logged, as the cache can be rebuilt. A write cut short lacks the closing
// brace, so the next load fails to parse it and starts empty.
void save_verified_cache(const fs::path& folder, const VerifiedCache& cache) {
  std::string text = format_verified_cache(cache);
  fs::path path = folder / kVerifiedFile;
  // Written in place, and only into a regular file that is not a link: a
  // pipe, a device or a link in its place is left as it is.
  auto fd = files::open_for_write(path, O_CREAT | O_TRUNC);
  if (!fd) {
    logf("ravlen: model: {}", fd.error().text());
    return;
  }
  std::string_view rest = text;
  while (!rest.empty()) {
    ssize_t n = ::write(*fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    // A write of 0 bytes is treated as an I/O error; otherwise the loop would never end.
    if (n <= 0) {
      logf("ravlen: model: {}", files::os_error("write " + path.string(), n < 0 ? errno : EIO).text());
      break;
    }
    rest.remove_prefix(static_cast<size_t>(n));
  }
  ::close(*fd);
}

// Does no hashing itself: call it only after the file's digest has matched. If the file cannot be
// examined, the cache stays as it was.
void record_verified(const fs::path& folder, const std::string& name) {
  VerifiedCache cache = load_verified_cache(folder);
  auto meta = file_meta(folder / name);
  if (!meta) return;
  cache[name] = VerifiedEntry{meta->size, meta->mtime};
  save_verified_cache(folder, cache);
}

// Returns the names of files that are missing or wrong, an empty list meaning that all match. A
// file that cannot be hashed ends the call with an error before the cache is saved, so entries
// gained in this run are lost.
Result<std::vector<std::string>> verify_files(const ModelSpec& manifest, const fs::path& folder, bool force) {
  VerifiedCache cache = load_verified_cache(folder);
  std::vector<std::string> bad;
  for (const auto& f : manifest.files) {
    fs::path path = folder / f.name;
    auto meta = file_meta(path);
    if (!meta) {
      bad.push_back(f.name);
      cache.erase(f.name);
      continue;
    }
    if (meta->size != f.size) {
      bad.push_back(f.name);
      cache.erase(f.name);
      remove_quietly(path);
      continue;
    }
    // Only files of at least kCacheThreshold bytes may skip hashing, and only if size and time
    // both equal the cached entry. Smaller files are hashed on every call, and force hashes all
    // those of the right size.
    if (meta->size >= kCacheThreshold && !force) {
      auto it = cache.find(f.name);
      if (it != cache.end() && it->second == VerifiedEntry{meta->size, meta->mtime}) continue;
    }
    auto digest = sha256_file(path);
    if (!digest) return digest.error();
    if (*digest == f.sha256) {
      // The size and time were read before hashing, so a file modified meanwhile no longer matches
      // its entry and is hashed again next time.
      cache[f.name] = VerifiedEntry{meta->size, meta->mtime};
    } else {
      bad.push_back(f.name);
      cache.erase(f.name);
      remove_quietly(path);
    }
  }
  save_verified_cache(folder, cache);
  return bad;
}

}  // namespace ravlen::model
