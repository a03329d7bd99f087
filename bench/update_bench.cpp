// Installing an update package, compared with the command-line tools:
// the updater's install step (the signature checked again over the package's
// descriptor, the archive unpacked into .staging, flushed, renamed, its
// program asked for its version, and switched to) against `minisign -V`
// followed by `tar -xzf` on the same package, and against the same tools
// followed by a flush of the file system.
// Usage: update_bench [package MiB]   (default 200)
#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include "daemons.h"
#include "ratio.h"
#include "update/layout.h"
#include "update/updater.h"
#include "update_packages.h"
#include "wall_time.h"

using namespace ravlen;
namespace fs = std::filesystem;

using bench::seconds;

namespace {

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void run(const std::vector<std::string>& argv) {
  auto rc = testing::run_command(argv, {}, std::chrono::minutes(10));
  if (!rc || *rc != 0) {
    std::fprintf(stderr, "failed: %s\n", argv[0].c_str());
    std::exit(1);
  }
}

// A program folder of about `mib` MiB: a program that answers the offered
// version, as the install step asks it to before switching, 4 MiB blocks of
// random bytes (so the package is about as large), and a few hundred small
// files and links.
std::vector<testing::PackEntry> program_files(uint64_t mib) {
  std::vector<testing::PackEntry> out{{testing::PackEntry::File, "amber-pelican", "#!/bin/sh\necho 0.1.21\n", 0755}};
  std::mt19937_64 gen(7);
  for (uint64_t i = 0; i < mib / 4; ++i) {
    std::string block(4 << 20, '\0');
    for (size_t j = 0; j < block.size(); j += 8) {
      uint64_t r = gen();
      std::memcpy(block.data() + j, &r, 8);
    }
    out.push_back({testing::PackEntry::File, "lib/part" + std::to_string(i) + ".so", std::move(block)});
  }
  for (int i = 0; i < 300; ++i) {
    out.push_back({testing::PackEntry::File, "share/" + std::to_string(i % 10) + "/text" + std::to_string(i) + ".txt",
                   std::string(2000 + i, static_cast<char>('a' + i % 26))});
    if (i % 10 == 0)
      out.push_back({testing::PackEntry::Link, "share/link" + std::to_string(i), std::to_string(i % 10)});
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 200;
  fs::path work = fs::current_path() / "update_bench.work";
  fs::remove_all(work);
  fs::create_directories(work);
  const std::string name = "amber-pelican-0.1.21-linux-x86_64.tar.gz";
  const fs::path package = work / name;
  testing::write_tar_gz(package, program_files(mib));
  testing::SigningKey key = testing::make_key(work, "bench");
  std::string sig = testing::sign(key, package, "version:0.1.21 target:linux-x86_64 file:" + name);
  uint64_t size = fs::file_size(package);
  std::printf("package: %.1f MiB\n", static_cast<double>(size) / (1 << 20));

  const fs::path root = work / "root";
  testing::make_install_root(root, "0.1.20");
  update::UpdaterConfig config;
  config.endpoints = {"https://127.0.0.1/unused"};
  config.pubkey = key.public_base64();
  config.current_version = "0.1.20";
  config.program = root / "versions/0.1.20/amber-pelican";
  auto updater = *update::build_updater(config);
  const UpdateOffer offer{"0.1.21", "https://dl.example/" + name, sig};

  std::vector<double> ours, tools, tools_sync;
  for (int round = 0; round < 3; ++round) {
    update::Package pkg(update::Fd(::open(package.c_str(), O_RDONLY | O_CLOEXEC)), size);
    ours.push_back(seconds([&] {
      if (auto ok = updater->install(offer, pkg); !ok) {
        std::fprintf(stderr, "install failed: %s\n", ok.error().text().c_str());
        std::exit(1);
      }
    }));
    fs::remove(root / "current");
    fs::create_directory_symlink("versions/0.1.20", root / "current");
    fs::remove_all(root / "versions/0.1.21");

    for (bool flush : {false, true}) {
      fs::path out = work / "tar-out";
      fs::remove_all(out);
      fs::create_directories(out);
      double t = seconds([&] {
        run({"minisign", "-V", "-q", "-p", key.public_file, "-m", package, "-x", package.string() + ".minisig"});
        run({"tar", "-xzf", package, "-C", out});
        if (flush) run({"sync", "-f", out});
      });
      (flush ? tools_sync : tools).push_back(t);
    }
  }
  double a = median(ours), b = median(tools), c = median(tools_sync);
  std::printf("install (check + unpack + flush + probe + switch): %.2f s\n", a);
  std::printf("minisign -V + tar -xzf:                            %.2f s\n", b);
  std::printf("minisign -V + tar -xzf + sync -f:                  %.2f s\n", c);
  const std::string what = "install " + std::to_string(mib) + " MiB";
  bench::print_ratio(what, a, "minisign -V + tar -xzf", b);
  bench::print_ratio(what + " with flush", a, "minisign -V + tar -xzf + sync -f", c);
  fs::remove_all(work);
  return 0;
}
