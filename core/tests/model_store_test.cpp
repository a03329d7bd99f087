// The model store on real files in a private temporary folder.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>
#include <re2/re2.h>

#include "ravlen/files.h"
#include "ravlen/model.h"
#include "test_support.h"

namespace ravlen::model {
namespace {

using testing::TempDir;

void write_file(const fs::path& p, const std::string& data) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << data;
}

// A sparse file of `size` zero bytes.
void make_sparse(const fs::path& p, uint64_t size) {
  write_file(p, "");
  fs::resize_file(p, size);
}

// An independent digest to compare with: sha256sum prints 64 hex digits first, and only those are
// read.
std::string shell_sha256(const fs::path& p) {
  std::string cmd = "sha256sum '" + p.string() + "'";
  FILE* f = popen(cmd.c_str(), "r");
  char buf[65] = {};
  size_t n = fread(buf, 1, 64, f);
  pclose(f);
  return std::string(buf, n);
}

// Sets access and modification time to the exact nanosecond, because cache entries are compared at
// that precision.
void set_mtime(const fs::path& p, time_t sec, long nsec) {
  struct timespec ts[2] = {{sec, nsec}, {sec, nsec}};
  ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), ts, 0), 0);
}

// Builds the time as the store keeps it, in nanoseconds since 1970: 1,600,000,000 s and
// 123,456,789 ns become 1,600,000,000,123,456,789.
Nanos mtime_of(const fs::path& p) {
  struct stat st;
  stat(p.c_str(), &st);
  return static_cast<Nanos>(st.st_mtim.tv_sec) * 1'000'000'000u + static_cast<Nanos>(st.st_mtim.tv_nsec);
}

// Sets a variable, or removes it when `value` is null, and puts the earlier state back at the end
// of the scope. The name is kept as a pointer, so it has to outlive the object; string literals
// do. The environment belongs to the whole process, so this is not for tests that run in parallel
// threads.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // The old value is copied because the pointer from getenv may become invalid once setenv runs.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) setenv(name, value, 1);
    else unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_) setenv(name_, old_->c_str(), 1);
    else unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(ModelManifest, BuiltInModel) {
  const ModelSpec& m = builtin_manifest();
  EXPECT_EQ(m.id, "parakeet-ultra-int8");
  // The base must end in a 40-digit hex revision with no slash after it. A branch name there would
  // not match, so the files behind the URL cannot change while the sizes and digests stay.
  EXPECT_TRUE(RE2::FullMatch(m.base_url, R"(https://[a-z.]+/[^/]+/[^/]+/resolve/[0-9a-f]{40})"))
      << m.base_url;
  std::vector<std::pair<std::string, uint64_t>> want{{"tokens.txt", 93'939},
                                                      {"decoder.int8.onnx", 11'845'275},
                                                      {"joiner.int8.onnx", 6'355'277},
                                                      {"encoder.int8.onnx", 652'282'340}};
  ASSERT_EQ(m.files.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(m.files[i].name, want[i].first);
    EXPECT_EQ(m.files[i].size, want[i].second);
    EXPECT_TRUE(RE2::FullMatch(m.files[i].sha256, "[0-9a-f]{64}")) << m.files[i].name;
  }
  // 93,939 + 11,845,275 + 6,355,277 + 652,282,340.
  EXPECT_EQ(total_size(m), 670'576'831u);
}

TEST(ModelDir, EnvironmentAndDataFolder) {
  testing::FakePlatform platform;
  {
    // When set, the variable is the model folder itself: no model id is added to it.
    ScopedEnv env("RAVLEN_MODEL_DIR", "/srv/models");
    EXPECT_EQ(model_dir(builtin_manifest()).value(), fs::path("/srv/models"));
  }
  {
    // Set but empty still counts as set and gives an empty path, not the data folder.
    ScopedEnv env("RAVLEN_MODEL_DIR", "");
    EXPECT_EQ(model_dir(builtin_manifest()).value(), fs::path(""));
  }
  ScopedEnv env("RAVLEN_MODEL_DIR", nullptr);
  auto dir = model_dir(builtin_manifest());
  ASSERT_TRUE(dir.ok());
  EXPECT_EQ(*dir, *platform.folders.data / "models" / "parakeet-ultra-int8");
  EXPECT_TRUE(dir->string().ends_with("Amber Pelican/models/parakeet-ultra-int8"));
  EXPECT_FALSE(fs::exists(*dir)) << "the folder is created by the download, not here";

  // Without a home folder there is no model folder at all (never the shared temp folder).
  platform.folders.data.reset();
  // With neither the variable nor a data folder the result is an error, so a caller has to handle
  // that before using the path.
  EXPECT_FALSE(model_dir(builtin_manifest()).ok());
}

class ModelFolder : public ::testing::Test {
 protected:
  TempDir dir;
  // The sizes, 5 and 10, are what the cases below are measured against: 15 bytes is a full folder.
  ModelSpec manifest{"tiny", "https://example.invalid/m", {{"a.txt", "", 5}, {"b.bin", "", 10}}};
};

TEST_F(ModelFolder, PresenceAndBytesOnDisk) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, uint64_t>> files;  // name -> size (sparse)
    bool present;
    uint64_t bytes;
  };
  // A file counts only at its exact size, otherwise 0, and a part counts up to the manifest size.
  // With b.bin at 11 bytes and a part of 3 the sum is 5 + 0 + 3 = 8; a part of 700 gives 5 + 10 =
  // 15, yet the folder is not complete, because a part is no finished file.
  const Case cases[] = {
      {"empty folder", {}, false, 0},
      {"all complete", {{"a.txt", 5}, {"b.bin", 10}}, true, 15},
      {"one missing, its part counts", {{"a.txt", 5}, {"b.bin.part", 4}}, false, 9},
      {"oversize part is capped", {{"a.txt", 5}, {"b.bin.part", 700}}, false, 15},
      {"wrong-size file counts 0, only its part", {{"a.txt", 5}, {"b.bin", 11}, {"b.bin.part", 3}}, false, 8},
      {"wrong-size file alone counts 0", {{"a.txt", 4}, {"b.bin", 10}}, false, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Empties the folder but keeps it, so the cases do not see each other's files.
    for (auto& e : fs::directory_iterator(dir.path())) fs::remove_all(e.path());
    for (auto& [name, size] : c.files) make_sparse(dir / name, size);
    EXPECT_EQ(files_present(manifest, dir.path()), c.present);
    EXPECT_EQ(bytes_present(manifest, dir.path()), c.bytes);
  }
}

TEST_F(ModelFolder, EncoderPartLongerThanTheFileCountsTheManifestSize) {
  // The file is sparse, so its 700,000,000 bytes take up almost no disk space.
  make_sparse(dir / "encoder.int8.onnx.part", 700'000'000);
  EXPECT_EQ(bytes_present(builtin_manifest(), dir.path()), 652'282'340u);
}

TEST_F(ModelFolder, Sha256MatchesKnownValuesAndSha256sum) {
  write_file(dir / "empty", "");
  write_file(dir / "abc", "abc");
  EXPECT_EQ(sha256_file(dir / "empty").value(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_file(dir / "abc").value(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Sizes around the 1 MiB block: the block boundary must not lose or repeat bytes.
  for (size_t size : {size_t{1 << 20} - 1, size_t{1 << 20}, size_t{1 << 20} + 1, size_t{3 << 20} + 17}) {
    std::string data(size, '\0');
    // The bytes vary with their position, so a block that is skipped, repeated or out of place
    // changes the digest.
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 2654435761u) >> 13);
    write_file(dir / "blob", data);
    EXPECT_EQ(sha256_file(dir / "blob").value(), shell_sha256(dir / "blob")) << size;
  }
  auto missing = sha256_file(dir / "missing");
  ASSERT_FALSE(missing.ok());
  // The error has to name the file, since the caller may be checking several.
  EXPECT_NE(missing.error().text().find((dir / "missing").string()), std::string::npos);
}

TEST_F(ModelFolder, CacheTextFormAndReading) {
  // Listed out of order on purpose of the comparison below: the text comes out sorted by name,
  // each entry as size and then time.
  VerifiedCache cache{{"tokens.txt", {93939, 5}},
                      {"encoder.int8.onnx", {652282340, 1'700'000'000'123'456'789}},
                      {"joiner.int8.onnx", {6355277, 0}},
                      {"decoder.int8.onnx", {11845275, 42}}};
  save_verified_cache(dir.path(), cache);
  std::string text = files::read_file(dir / "verified.json", 1 << 20).value();
  EXPECT_EQ(text,
            R"({"decoder.int8.onnx":[11845275,42],"encoder.int8.onnx":[652282340,1700000000123456789],)"
            R"("joiner.int8.onnx":[6355277,0],"tokens.txt":[93939,5]})");
  EXPECT_EQ(load_verified_cache(dir.path()), cache);

  // A time past 2^64 ns is still written as an exact integer.
  Nanos big = static_cast<Nanos>(1) << 70;
  // 2^70 does not fit in 64 bits, so both the type and the number formatting have to be wider than
  // that.
  EXPECT_EQ(format_verified_cache({{"x", {1, big}}}), R"({"x":[1,1180591620717411303424]})");

  // The list has wrong top-level types, arrays of the wrong length, a negative number, a fraction,
  // a string for a size, a repeated name and an empty file. Each gives an empty cache and no
  // error, so the worst outcome is that files are hashed again.
  const char* malformed[] = {
      "not json", "[]", R"({"a":[1]})", R"({"a":[1,2,3]})", R"({"a":[-1,2]})", R"({"a":[1,2.5]})",
      R"({"a":["1",2]})", R"({"a":[1,2],"a":[1,2]})", "",
  };
  for (const char* m : malformed) {
    write_file(dir / "verified.json", m);
    EXPECT_TRUE(load_verified_cache(dir.path()).empty()) << m;
  }
  fs::remove(dir / "verified.json");
  EXPECT_TRUE(load_verified_cache(dir.path()).empty());
}

TEST_F(ModelFolder, RecordVerifiedTakesSizeAndTime) {
  write_file(dir / "a.txt", "hello");
  set_mtime(dir / "a.txt", 1'600'000'000, 123'456'789);
  record_verified(dir.path(), "a.txt");
  VerifiedCache c = load_verified_cache(dir.path());
  ASSERT_EQ(c.count("a.txt"), 1u);
  // The size is the five bytes of "hello"; the time joins seconds and nanoseconds into one number.
  EXPECT_EQ(c["a.txt"], (VerifiedEntry{5, static_cast<Nanos>(1'600'000'000'123'456'789ull)}));

  // A file before 1970 is recorded with time 0.
  write_file(dir / "old", "x");
  set_mtime(dir / "old", -100, 0);
  record_verified(dir.path(), "old");
  EXPECT_EQ(load_verified_cache(dir.path())["old"].mtime, 0u);

  // A missing file writes nothing.
  std::string before = files::read_file(dir / "verified.json", 1 << 20).value();
  record_verified(dir.path(), "missing");
  EXPECT_EQ(files::read_file(dir / "verified.json", 1 << 20).value(), before);
}

// A manifest with three small files and one file at the cache threshold
// (sparse zeros), like the real model's encoder.
class Verify : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(dir / "tokens.txt", "tokens");
    write_file(dir / "decoder.onnx", "decoder!");
    // Sized exactly at the threshold, which already counts as large: this is the one file here
    // that a cache entry can spare from hashing.
    make_sparse(dir / "encoder.onnx", kCacheThreshold);
    manifest = {"t", "https://example.invalid/m", {}};
    // The digests come from sha256sum and not from the code under test, so a hashing mistake there
    // cannot hide itself.
    for (const char* n : {"tokens.txt", "decoder.onnx", "encoder.onnx"})
      manifest.files.push_back({n, shell_sha256(dir / n), fs::file_size(dir / n)});
  }
  // Damages one byte without changing size or time, the two things that a cache entry records.
  void corrupt_encoder_keeping_time() {
    Nanos t = mtime_of(dir / "encoder.onnx");
    {
      // Opening for both reading and writing keeps the contents; output alone would truncate the
      // file. The inner block closes the stream before the time is set back, since a later flush
      // would change the time again.
      std::fstream f(dir / "encoder.onnx", std::ios::binary | std::ios::in | std::ios::out);
      f.seekp(1000);
      f.put('X');
    }
    // Splits the single number into the seconds and nanoseconds that the system call wants.
    set_mtime(dir / "encoder.onnx", static_cast<time_t>(t / 1'000'000'000u), static_cast<long>(t % 1'000'000'000u));
  }
  TempDir dir;
  ModelSpec manifest;
};

TEST_F(Verify, AllGoodWritesTheCache) {
  auto bad = verify_files(manifest, dir.path(), false);
  ASSERT_TRUE(bad.ok()) << bad.error().text();
  EXPECT_TRUE(bad->empty());
  VerifiedCache c = load_verified_cache(dir.path());
  // Small files are recorded as well, although they are hashed each time.
  EXPECT_EQ(c.size(), 3u);
  EXPECT_EQ(c["encoder.onnx"], (VerifiedEntry{kCacheThreshold, mtime_of(dir / "encoder.onnx")}));
}

TEST_F(Verify, BadFilesAreListedDeletedAndDroppedFromTheCache) {
  ASSERT_TRUE(verify_files(manifest, dir.path(), false).ok());
  write_file(dir / "tokens.txt", "tokenX");  // same size, other digest
  write_file(dir / "decoder.onnx", "short");  // wrong size
  manifest.files.push_back({"missing.onnx", std::string(64, '0'), 3});
  auto bad = verify_files(manifest, dir.path(), false);
  ASSERT_TRUE(bad.ok());
  // Bad files are listed in manifest order, and a missing file is listed like a damaged one, so
  // the caller can fetch the whole list again.
  EXPECT_EQ(*bad, (std::vector<std::string>{"tokens.txt", "decoder.onnx", "missing.onnx"}));
  EXPECT_FALSE(fs::exists(dir / "tokens.txt"));
  EXPECT_FALSE(fs::exists(dir / "decoder.onnx"));
  VerifiedCache c = load_verified_cache(dir.path());
  // Only the untouched encoder keeps its entry; a stale one for a deleted file would describe
  // something that is gone.
  EXPECT_EQ(c.size(), 1u);
  EXPECT_EQ(c.count("encoder.onnx"), 1u);
}

TEST_F(Verify, LargeFileTrustedFromCacheUnlessForcedOrTouched) {
  ASSERT_TRUE(verify_files(manifest, dir.path(), false).ok());
  // Damage the large file but keep size and time: the cache entry still vouches for it.
  corrupt_encoder_keeping_time();
  // The damage goes unnoticed here by design of the cache: matching size and time stand in for the
  // hash.
  EXPECT_TRUE(verify_files(manifest, dir.path(), false)->empty());
  EXPECT_TRUE(fs::exists(dir / "encoder.onnx"));

  // A forced check hashes it and finds the damage.
  EXPECT_EQ(*verify_files(manifest, dir.path(), true), std::vector<std::string>{"encoder.onnx"});
  EXPECT_FALSE(fs::exists(dir / "encoder.onnx"));
  // The entry has to go with the file, or a later file of the same size and time would be accepted
  // on the strength of it.
  EXPECT_EQ(load_verified_cache(dir.path()).count("encoder.onnx"), 0u);

  // A touched file (same size, new time) is hashed again.
  make_sparse(dir / "encoder.onnx", kCacheThreshold);
  // The forced check removed file and entry, so this run hashes the new file and records it again.
  ASSERT_TRUE(verify_files(manifest, dir.path(), false)->empty());
  corrupt_encoder_keeping_time();
  // The damage is the same as before; the new time alone makes the entry stop matching, so the
  // file is hashed.
  set_mtime(dir / "encoder.onnx", 2'000'000'000, 1);
  EXPECT_EQ(*verify_files(manifest, dir.path(), false), std::vector<std::string>{"encoder.onnx"});
}

// An unreadable cache is treated as an empty one: everything is hashed, and the file is replaced
// with three fresh entries.
TEST_F(Verify, MalformedCacheIsRebuilt) {
  write_file(dir / "verified.json", "{garbage");
  ASSERT_TRUE(verify_files(manifest, dir.path(), false)->empty());
  EXPECT_EQ(load_verified_cache(dir.path()).size(), 3u);
}

TEST_F(Verify, HashFailureStopsWithoutSavingTheCache) {
  ASSERT_TRUE(verify_files(manifest, dir.path(), false).ok());
  std::string before = files::read_file(dir / "verified.json", 1 << 20).value();
  // A folder under a file's name: its metadata reads, its contents do not.
  fs::remove(dir / "decoder.onnx");
  fs::create_directory(dir / "decoder.onnx");
  struct stat st;
  stat((dir / "decoder.onnx").c_str(), &st);
  // The manifest takes over the folder's own size, so the size check passes and the failure
  // happens in the hashing step.
  manifest.files[1].size = static_cast<uint64_t>(st.st_size);
  // tokens.txt comes before the decoder in the manifest, so it is already judged and deleted when
  // the error stops the run.
  write_file(dir / "tokens.txt", "tokenX");  // a bad file before the failure stays deleted
  auto r = verify_files(manifest, dir.path(), false);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().text().find("decoder.onnx"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir / "tokens.txt"));
  // The cache is saved only at the end of a complete run, so the file still holds the three
  // earlier entries, the one for the deleted tokens.txt among them.
  EXPECT_EQ(files::read_file(dir / "verified.json", 1 << 20).value(), before);
}

}  // namespace
}  // namespace ravlen::model
