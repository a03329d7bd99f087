#pragma once
// The model store: the description of the local model (its files, sizes and
// SHA-256 digests, where it is downloaded from), the folder that holds it,
// quick presence checks, and full verification against the digests with a
// small cache ("verified.json") that spares rehashing the large encoder at
// every start.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ravlen/error.h"

namespace ravlen::model {

namespace fs = std::filesystem;

struct ModelFile {
  std::string name;    // file name within the model folder
  std::string sha256;  // 64 lower-case hexadecimal digits
  uint64_t size = 0;   // exact size in bytes
};

struct ModelSpec {
  std::string id;        // also the name of the model's folder
  std::string base_url;  // download base, no trailing "/"
  std::vector<ModelFile> files;  // in download order
};

// The one built-in model, "parakeet-ultra-int8".
const ModelSpec& builtin_manifest();

// Sum of the manifest's file sizes.
uint64_t total_size(const ModelSpec& manifest);

// The model folder: $RAVLEN_MODEL_DIR as given when it is set (even empty),
// otherwise <data folder>/models/<id>. Fails when there is no data folder
// (no home folder): model files never go to the shared temporary folder.
// The folder is not created here.
Result<fs::path> model_dir(const ModelSpec& manifest);

// Every manifest file exists in the folder with exactly its size (metadata only).
bool files_present(const ModelSpec& manifest, const fs::path& folder);

// Bytes of the model on disk: per file its size when complete, else its
// ".part" capped at the manifest size, else 0.
uint64_t bytes_present(const ModelSpec& manifest, const fs::path& folder);

// SHA-256 of the file's contents as 64 lower-case hexadecimal digits, read in
// 1 MiB blocks.
Result<std::string> sha256_file(const fs::path& path);

// Modification times are nanoseconds since 1970 (0 before 1970).
__extension__ typedef unsigned __int128 Nanos;

struct VerifiedEntry {
  uint64_t size = 0;
  Nanos mtime = 0;
  bool operator==(const VerifiedEntry&) const = default;
};

// "verified.json": file name -> the size and modification time at which the
// file was found to have the right digest. Names sort in byte order.
using VerifiedCache = std::map<std::string, VerifiedEntry>;

inline constexpr const char* kVerifiedFile = "verified.json";
// The cache holds four short entries; a larger file is not read.
inline constexpr uint64_t kMaxVerifiedBytes = 64 * 1024;
// Files at least this large are trusted from the cache when size and time match.
inline constexpr uint64_t kCacheThreshold = 64ull * 1024 * 1024;

// A missing, unreadable or malformed cache is the empty map.
VerifiedCache load_verified_cache(const fs::path& folder);
// Writes the cache whole, in place, without white space, and only when the
// name holds a regular file or nothing; failures are ignored.
void save_verified_cache(const fs::path& folder, const VerifiedCache& cache);
// The cache file's text for `cache` (what save_verified_cache writes).
std::string format_verified_cache(const VerifiedCache& cache);
// Records the file's current size and time as verified (nothing when its
// metadata cannot be read).
void record_verified(const fs::path& folder, const std::string& name);

// Checks every manifest file and returns the names of bad files, in manifest
// order (empty when all are good). Files of a wrong size or digest are
// deleted; missing files are listed but not touched. Large files whose size
// and time match the cache are accepted without hashing unless `force`.
// Fails only when a file whose metadata could be read cannot be hashed; the
// model must then not be loaded, since its files are unchecked.
Result<std::vector<std::string>> verify_files(const ModelSpec& manifest, const fs::path& folder, bool force);

}  // namespace ravlen::model
