#pragma once
// The updater: finds an offer on the update endpoints, downloads the package
// into a nameless private file while hashing it, checks its signature, and
// installs it into the versioned folders (see layout.h). The update flow
// (update.h) drives it through this interface; tests give it a double.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ravlen/error.h"
#include "ravlen/minisign.h"
#include "shell/update_info.h"
#include "update/fd.h"
#include "update/mirror.h"

namespace ravlen::update {

namespace fs = std::filesystem;

inline constexpr uint64_t kMaxPackage = 1ull << 30;
inline constexpr uint64_t kSpaceMargin = 50ull * 1024 * 1024;

// Each block of a download: its length and the length the server announced.
using ChunkFn = std::function<void(uint64_t length, std::optional<uint64_t> total)>;

// A downloaded package whose signature was found good: a private file
// without a name, gone when the last holder lets go of it.
class Package {
 public:
  Package(Fd fd, uint64_t size) : fd_(std::move(fd)), size_(size) {}
  int fd() const { return fd_.get(); }
  uint64_t size() const { return size_; }

 private:
  Fd fd_;
  uint64_t size_;
};

class Updater {
 public:
  virtual ~Updater() = default;
  // An offer newer than the running version, none, or an error.
  virtual Result<std::optional<UpdateOffer>> check() = 0;
  virtual Result<std::shared_ptr<Package>> download(const UpdateOffer& offer, const ChunkFn& on_chunk) = 0;
  // Checks the package again, unpacks it and switches to it.
  virtual Status install(const UpdateOffer& offer, const Package& package) = 0;
  // Starts the installed version in place of this process; returns only on failure.
  virtual Status restart() = 0;
  // Whether this copy can update itself at all (it stands in the versioned
  // layout); the error says why not.
  virtual Status updatable() const { return {}; }
  // The address of the one second try of a failed download (see mirror.h).
  virtual std::optional<std::string> retry_url(const std::string& url) const = 0;
};

struct UpdaterConfig {
  std::vector<std::string> endpoints;  // manifest addresses with {{target}} and {{arch}}
  std::string pubkey;                  // Base64 of the minisign public key file
  std::string target = "linux";
  std::string arch = "x86_64";
  std::string current_version;
  UpdateHosts hosts;
  std::chrono::seconds manifest_time{120};
  std::chrono::seconds download_stall{120};             // a download fails after this long without data
  std::string ca_file;                                  // tests: the roots to trust; empty: the system's
  std::optional<fs::path> program;                      // tests: the program's real path; none: this process's
  std::function<uint64_t(const fs::path&)> free_space;  // tests; none: the file system's answer
};

// The build's settings: endpoints, key and hosts of the application configuration.
UpdaterConfig build_config();

// Fails when the key cannot be read or no endpoint is set.
Result<std::shared_ptr<Updater>> build_updater(UpdaterConfig config);

}  // namespace ravlen::update
