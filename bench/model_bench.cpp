// Model store throughput, compared with the usual command-line tools:
//   1. model::sha256_file against sha256sum on a 1 GiB file;
//   2. model::download against the curl tool, both from the loopback test
//      mirror (tools/model_mirror.py) over HTTPS.
// Usage: model_bench [hash MiB] [download MiB]   (defaults 1024 and 256)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>

#include <fmt/format.h>

#include "../core/tests/mirror_server.h"
#include "ratio.h"
#include "ravlen/model.h"
#include "ravlen/model_download.h"
#include "test_support.h"
#include "wall_time.h"

using namespace ravlen;
namespace fs = std::filesystem;

using bench::seconds;

namespace {

// Fills the file from one pseudo-random 1 MiB block, so bytes need generating only once however
// large the file is. The fixed seed gives each run the same contents. A size of 0 leaves an empty
// file.
void make_file(const fs::path& p, uint64_t bytes) {
  std::ofstream out(p, std::ios::binary);
  std::vector<char> block(1 << 20);
  std::mt19937_64 gen(42);
  for (auto& c : block) c = static_cast<char>(gen());
  for (uint64_t done = 0; done < bytes; done += block.size()) {
    block[0] = static_cast<char>(done >> 20);  // no two blocks alike
    // The last write is cut to what remains, so the file has exactly the requested length even
    // when that is not a multiple of 1 MiB.
    out.write(block.data(), static_cast<std::streamsize>(std::min<uint64_t>(block.size(), bytes - done)));
  }
}

// The command goes through the shell, which is why callers can redirect output and put paths in
// single quotes. Any non-zero status ends the benchmark, so a failed tool never yields a timing.
void run(const std::string& cmd) {
  if (std::system(cmd.c_str()) != 0) {
    std::fprintf(stderr, "failed: %s\n", cmd.c_str());
    std::exit(1);
  }
}

// Both times are in seconds. Throughput is size over time, but the ratio line takes the times
// themselves: 1024 MiB in 2 s against 4 s prints 512 and 256 MiB/s, then a ratio of 0.50.
void report(const std::string& what, double mib, double ours, const char* tool, double theirs) {
  std::printf("%s: ours %.0f MiB/s, %s %.0f MiB/s\n", what.c_str(), mib / ours, tool, mib / theirs);
  bench::print_ratio(what, ours, tool, theirs);
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t hash_mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
  uint64_t download_mib = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 256;
  testing::TempDir dir;

  // Hashing.
  fs::path big = dir / "big.bin";
  make_file(big, hash_mib << 20);
  run("sha256sum '" + big.string() + "' >/dev/null");  // warm the page cache
  std::string ours_digest;
  double ours = seconds([&] { ours_digest = model::sha256_file(big).value(); });
  // This time includes starting the shell and the tool, whereas ours runs inside this process.
  double theirs = seconds([&] { run("sha256sum '" + big.string() + "' >/dev/null"); });
  report(fmt::format("sha256 {} MiB", hash_mib), static_cast<double>(hash_mib), ours, "sha256sum", theirs);
  fs::remove(big);

  // Downloading.
  fs::path certs = dir / "certs", served = dir / "served";
  fs::create_directories(served);
  testing::make_test_ca(certs);
  make_file(served / "blob.bin", download_mib << 20);
  // The digest and size are taken from the served file itself, so the download has true values to
  // check against. The base URL stays empty until the mirror is running and can give its origin.
  model::ModelSpec manifest{
      "bench", "", {{"blob.bin", model::sha256_file(served / "blob.bin").value(), download_mib << 20}}};
  testing::MirrorServer::Config c;
  c.certs = certs;
  c.root = served;
  c.prefix = "/o/r/resolve/0";
  testing::MirrorServer mirror(c, dir / "mirror.log");
  manifest.base_url = mirror.origin() + c.prefix;
  model::DownloadOptions options;
  // Every origin is the loopback mirror, whose certificates come from the test CA set on the next
  // line.
  options.origins = {mirror.origin(), mirror.origin(), mirror.origin()};
  options.test_ca_file = (certs / "ca.pem").string();
  std::atomic<bool> cancel{false};
  std::optional<model::DownloadError> err;
  ours = seconds([&] { err = model::download(manifest, dir / "model", cancel, nullptr, options); });
  if (err) {
    std::fprintf(stderr, "download failed: %s\n", err->text().c_str());
    return 1;
  }
  // The same blob from the same mirror. With --fail an HTTP error makes curl exit non-zero, so
  // run() stops instead of timing an error page.
  theirs = seconds([&] {
    run("curl -sS --fail --cacert '" + options.test_ca_file + "' -o '" + (dir / "curl.bin").string() + "' '" +
        manifest.base_url + "/blob.bin'");
  });
  // Our figure includes the digest check before the file is moved into place.
  report(fmt::format("download {} MiB (with digest check)", download_mib), static_cast<double>(download_mib), ours,
         "curl", theirs);
  return 0;
}
