/*
 * Implements the updater: finding an offer, fetching its package, installing it and restarting.
 * check() takes the first usable answer among the endpoints. download() streams the package into a
 * nameless file while hashing it, and hands it out only once the signature matches. install()
 * repeats the version and signature checks on that file before unpacking, and restart() undoes the
 * switch if the new program cannot be started. Each step after check() looks up the folder layout
 * anew and fails without one.
 */
#include "update/updater.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "ravlen/files.h"
#include "ravlen/log.h"
#include "ravlen/model_download.h"
#include "shell/app_config.h"
#include "update/archive.h"
#include "update/fetch.h"
#include "update/layout.h"
#include "update/manifest.h"
#include "update/signature.h"

namespace ravlen::update {
namespace {

constexpr uint64_t kMiB = 1024 * 1024;
// Hashing in blocks keeps memory use small however large the package is.
constexpr size_t kHashBlock = 256 * 1024;

std::string replace_all(std::string s, std::string_view from, std::string_view to) {
  // The search resumes behind the inserted text, so a replacement containing `from` is not
  // replaced again. `from` must not be empty, since an empty match would be found without end.
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
  return s;
}

Error no_space(std::string_view step, uint64_t need, uint64_t free) {
  // The division drops the remainder, so amounts less than 1 MiB apart can print as the same
  // number.
  return Error(
      fmt::format("update {}: not enough disk space: {} MB needed, {} MB free", step, need / kMiB, free / kMiB));
}

// A nameless file in `folder`, readable and writable by this user only.
Result<Fd> private_temp_file(const fs::path& folder) {
  // A file without a name disappears when its last descriptor closes, so no error path has to
  // delete it.
  Fd fd(::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (fd.valid()) return fd;
  // File systems without O_TMPFILE: a fresh name, removed at once.
  std::string name = (folder / ".package-XXXXXX").string();
  // mkostemp writes the chosen name back into the string, which is the name unlinked below.
  fd = Fd(::mkostemp(name.data(), O_CLOEXEC));
  if (!fd.valid()) return Error("update download: " + files::os_error("create a file in", errno).text());
  ::unlink(name.c_str());
  return fd;
}

Status write_all(int fd, const char* data, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, data, n);
    if (w < 0 && errno == EINTR) continue;
    // A write of 0 bytes sets no errno and would repeat forever, so it is reported as EIO.
    if (w <= 0) return Error("update download: write the package: " + files::errno_text(w < 0 ? errno : EIO));
    data += w;
    n -= static_cast<size_t>(w);
  }
  return {};
}

// The BLAKE2b-512 digest of the whole file, read through its descriptor.
Result<minisign::Digest> hash_file(int fd) {
  minisign::Prehash hash;
  std::vector<uint8_t> block(kHashBlock);
  for (off_t at = 0;;) {
    // pread takes its own offset and leaves the descriptor's position alone. A file of 600 KiB is
    // read at 0, 256 and 512 KiB; the read at 600 KiB returns 0 and ends the loop.
    ssize_t n = ::pread(fd, block.data(), block.size(), at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error("update install: read the package: " + files::errno_text(errno));
    if (n == 0) return hash.finish();
    hash.update(std::span(block.data(), static_cast<size_t>(n)));
    at += n;
  }
}

class RealUpdater final : public Updater {
 public:
  RealUpdater(UpdaterConfig config, minisign::PublicKey key) : c_(std::move(config)), key_(key) {
    // A free-space function given in the configuration is kept; this one only fills the gap.
    if (!c_.free_space) c_.free_space = [](const fs::path& p) { return model::free_space(p); };
  }

  Result<std::optional<UpdateOffer>> check() override {
    FetchOptions options{c_.ca_file, c_.manifest_time, c_.manifest_time, std::nullopt};
    // If every endpoint fails, the caller gets the last one's error.
    Error last("no update endpoint");
    for (const std::string& endpoint : c_.endpoints) {
      std::string url = replace_all(replace_all(endpoint, "{{target}}", c_.target), "{{arch}}", c_.arch);
      auto answer = get_small(url, kMaxManifest, options);
      if (!answer) {
        last = Error(url, answer.error());
        continue;
      }
      // Tested before the range below, which includes 204: this answer means no update and its
      // body is not parsed.
      if (answer->status == 204) return std::optional<UpdateOffer>();
      if (answer->status < 200 || answer->status > 299) {
        last = Error(url, errorf("server answered HTTP {}", answer->status));
        continue;
      }
      auto offer = read_manifest(answer->body);
      if (!offer) {
        last = Error(url, offer.error());
        continue;
      }
      // A valid manifest that offers nothing newer also settles the check, so later endpoints are
      // not asked.
      if (!newer(offer->version)) return std::optional<UpdateOffer>();
      return std::optional<UpdateOffer>(std::move(*offer));
    }
    return last;
  }

  Result<std::shared_ptr<Package>> download(const UpdateOffer& offer, const ChunkFn& on_chunk) override {
    if (!offer.url.starts_with("https://"))
      return Error("update download: only https addresses are allowed: " + offer.url);
    // Refusing the version here saves a download that install() would turn down anyway.
    if (auto ok = bound_to_offer(offer); !ok) return ok.error();
    auto layout = find();
    if (!layout) return layout.error();
    auto fd = private_temp_file(layout->root);
    if (!fd) return fd.error();
    minisign::Prehash hash;
    // `received` never exceeds `limit`, which starts at the maximum and only drops to an announced
    // length.
    uint64_t limit = kMaxPackage, received = 0;
    std::optional<uint64_t> announced;
    StreamSink sink;
    sink.on_start = [&](std::optional<uint64_t> length) -> Status {
      announced = length;
      if (length && *length > kMaxPackage) return Error("update download: package larger than 1 GiB");
      if (length) limit = *length;
      // An unknown length counts as 0, so only the margin is required. A known one has passed the
      // size test, which keeps the sum small.
      uint64_t need = length.value_or(0) + kSpaceMargin, free = c_.free_space(layout->root);
      if (free < need) return no_space("download", need, free);
      return {};
    };
    sink.on_data = [&](std::span<const char> block) -> Status {
      // Subtracting cannot wrap, since `received` is at most `limit`. With 1000 bytes announced
      // and 900 received, a block of 200 exceeds the 100 left and is refused before anything is
      // written.
      if (block.size() > limit - received)
        return Error(announced ? "update download: more bytes than announced"
                               : "update download: package larger than 1 GiB");
      if (auto ok = write_all(fd->get(), block.data(), block.size()); !ok) return ok;
      hash.update(std::string_view(block.data(), block.size()));
      received += block.size();
      // Reported only after the block is written and hashed, so progress counts stored bytes.
      if (on_chunk) on_chunk(block.size(), announced);
      return {};
    };
    FetchOptions options{c_.ca_file, c_.download_stall, std::nullopt, c_.download_stall};
    auto got = get_stream(offer.url, options, sink);
    if (!got) {
      const Error& e = got.error();
      // The sink's own errors already carry an "update " prefix; others get one here, so it is not
      // doubled.
      return e.message().starts_with("update ") ? e : Error("update download", e);
    }
    // Extra bytes were refused while streaming, so a difference here means too few.
    if (announced && received != *announced) return Error("update download: the package was cut short");
    // The digest built up during the download is used, so the file need not be read again. On a
    // refusal the descriptor closes and the file is gone.
    if (auto ok = check_signature(key_, offer, hash.finish(), target()); !ok) return ok.error();
    return std::make_shared<Package>(std::move(*fd), received);
  }

  Status install(const UpdateOffer& offer, const Package& package) override {
    auto layout = find();
    if (!layout) return layout.error();
    if (auto ok = bound_to_offer(offer); !ok) return ok;
    // The bytes unpacked are read through the descriptor just hashed.
    auto digest = hash_file(package.fd());
    if (!digest) return digest.error();
    // Comes before the stated size is read and the archive unpacked, so that neither works on
    // bytes the signature does not cover.
    if (auto ok = check_signature(key_, offer, *digest, target()); !ok) return ok;
    // Without a stated size the package's own size is used for the estimate.
    uint64_t unpacked = gzip_stated_size(package.fd()).value_or(package.size());
    uint64_t need = unpacked + kSpaceMargin, free = c_.free_space(layout->root);
    if (free < need) return no_space("install", need, free);
    return install_version(*layout, package.fd(), offer.version);
  }

  Status restart() override {
    auto layout = find();
    if (!layout) return layout.error();
    // Returns only on failure. That error is kept for the caller, while a failing switch back is
    // merely logged.
    Status failed = restart_current(*layout);
    // The version that does not start is not left in place of the running one.
    if (auto back = switch_back(*layout); !back) logf("ravlen: update: {}", back.error().text());
    return failed;
  }

  Status updatable() const override {
    auto layout = updatable_layout(c_.program);
    if (!layout) return layout.error();
    return {};
  }

  std::optional<std::string> retry_url(const std::string& url) const override {
    // The qualifier is needed because this method hides the free function of the same name.
    return update::retry_url(url, c_.hosts);
  }

 private:
  // Builds the form a signed comment uses: "linux" and "x86_64" give "linux-x86_64".
  std::string target() const { return c_.target + "-" + c_.arch; }

  bool newer(const std::string& version) const {
    auto offered = SemVer::parse(version);
    auto running = SemVer::parse(c_.current_version);
    // An equal version is not newer, and neither is one that cannot be parsed.
    return offered && running && *offered > *running;
  }

  // The offer's version is the one its package may install: canonical and
  // newer than the running one.
  Status bound_to_offer(const UpdateOffer& offer) const {
    if (!is_canonical_version(offer.version) || !newer(offer.version))
      return Error(fmt::format("update refused: version {} is not newer than {}", offer.version, c_.current_version));
    return {};
  }

  Result<Layout> find() const {
    auto layout = updatable_layout(c_.program);
    // Replaces the detailed reason with the fixed text, since this error can end up in the visible
    // record; updatable() keeps the detail.
    if (!layout) return Error(std::string(kNotUpdatable));
    return *layout;
  }

  UpdaterConfig c_;
  minisign::PublicKey key_;
};

}  // namespace

// Fields not set here keep the defaults of UpdaterConfig.
UpdaterConfig build_config() {
  UpdaterConfig c;
  c.endpoints = app_config::update_endpoints();
  c.pubkey = app_config::update_pubkey();
  c.current_version = std::string(app_config::kVersion);
  c.hosts = build_hosts();
  return c;
}

Result<std::shared_ptr<Updater>> build_updater(UpdaterConfig config) {
  if (config.endpoints.empty()) return Error("no update endpoints configured");
  auto key = minisign::parse_public_key_base64(config.pubkey);
  if (!key) return key.error();
  // Checked up front because newer() would answer false for every offer, and a bad version would
  // look like being up to date.
  if (!SemVer::parse(config.current_version)) return errorf("invalid version `{}`", config.current_version);
  return std::shared_ptr<Updater>(std::make_shared<RealUpdater>(std::move(config), *key));
}

}  // namespace ravlen::update
