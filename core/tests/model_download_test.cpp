// The model download against loopback HTTPS mirrors (tools/model_mirror.py)
// that trust a CA made for the test run.
#include "ravlen/model_download.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <random>

#include "mirror_server.h"
#include "ravlen/files.h"
#include "test_support.h"

namespace ravlen::model {
namespace {

using testing::MirrorServer;
using testing::TempDir;
using Kind = DownloadError::Kind;

// Serves both as the path the mirrors answer under and as the path in the manifest's base URL; the
// two must agree.
const std::string kRepoPath = "/owner/tiny-model/resolve/0123456789abcdef0123456789abcdef01234567";

// A fixed seed gives the same bytes in each run, and different seeds keep the files distinct.
std::string random_bytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string out(n, '\0');
  for (auto& c : out) c = static_cast<char>(gen());
  return out;
}

void write_file(const fs::path& p, const std::string& data) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << data;
}

// A file that can't be read yields a marker text, so a comparison with the expected bytes fails
// instead of throwing.
std::string read(const fs::path& p) { return files::read_file(p, 1 << 20).value_or("<missing>"); }

// A missing part counts as 0 bytes, the same as an empty one.
uint64_t size_or_zero(const fs::path& p) {
  std::error_code ec;
  uintmax_t n = fs::file_size(p, ec);
  return ec ? 0 : n;
}

TEST(MirrorUrls, DerivedFromTheBase) {
  MirrorOrigins o{"https://hub.example", "https://files.example", "https://regional.example"};
  struct Case {
    std::string base;
    MirrorOrigins origins;
    std::vector<std::string> want;
  };
  // The cases cover a base on the hub, trailing slashes that are dropped, a foreign host that is
  // used alone, a longer host name that merely begins with the hub's, and an origin equal to the
  // hub but for its slash, which is listed once.
  const Case cases[] = {
      {"https://hub.example/o/r/resolve/abc",
       o,
       {"https://hub.example/o/r/resolve/abc", "https://files.example/o/r/resolve/abc",
        "https://regional.example/o/r/resolve/abc"}},
      {"https://hub.example/o/r/resolve/abc///",
       o,
       {"https://hub.example/o/r/resolve/abc", "https://files.example/o/r/resolve/abc",
        "https://regional.example/o/r/resolve/abc"}},
      {"https://elsewhere.example/m/", o, {"https://elsewhere.example/m"}},
      {"https://hub.example.evil/o/r", o, {"https://hub.example.evil/o/r"}},
      {"https://hub.example/o/r",
       {"https://hub.example", "https://hub.example/", "https://regional.example"},
       {"https://hub.example/o/r", "https://regional.example/o/r"}},
  };
  for (const Case& c : cases) EXPECT_EQ(mirror_urls(c.base, c.origins), c.want) << c.base;

  // The built-in model's base gives three mirrors, the hub first.
  auto builtin = mirror_urls(builtin_manifest().base_url);
  ASSERT_EQ(builtin.size(), 3u);
  EXPECT_EQ(builtin[0], builtin_manifest().base_url);
}

TEST(DownloadErrorText, EveryKind) {
  // Sizes are cut down to whole megabytes of 1,048,576 bytes: one byte over 100 MB prints 100, and
  // one byte short of 11 MB prints 10.
  const std::pair<DownloadError, std::string> cases[] = {
      {DownloadError::offline("timed out"), "no connection: timed out"},
      {DownloadError::space(104'857'600 + 1, 10 * 1'048'576 + 1'048'575),
       "not enough disk space: 100 MB needed, 10 MB free"},
      {DownloadError::http(404), "server answered HTTP 404"},
      {DownloadError::corrupt("encoder.int8.onnx"), "encoder.int8.onnx: checksum mismatch"},
      {DownloadError::cancelled(), "cancelled"},
      {DownloadError::other("rename failed"), "rename failed"},
  };
  for (const auto& [e, text] : cases) EXPECT_EQ(e.text(), text);
}

// Gives each test its own work folder, served files and manifest, while the certificates are
// shared by the suite. SetUp() leaves the base URL unset because the port is known only once a
// mirror runs, so start() must come before run(). A test may change the manifest or the options in
// between.
class Download : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    certs_ = new TempDir;
    testing::make_test_ca(certs_->path());
  }
  static void TearDownTestSuite() {
    delete certs_;
    certs_ = nullptr;
  }

  void SetUp() override {
    fs::create_directories(served());
    // The order matters: the tests expect requests in this order and running totals of 3,000,
    // 303,000 and 503,000 bytes.
    const std::pair<const char*, size_t> files[] = {
        {"tokens.txt", 3'000}, {"decoder.int8.onnx", 300'000}, {"joiner.int8.onnx", 200'000}};
    unsigned seed = 1;
    for (auto [name, size] : files) {
      std::string data = random_bytes(size, seed++);
      write_file(served() / name, data);
      contents[name] = data;
      // Size and digest are taken from the served file itself, so an undamaged download passes the
      // check.
      manifest.files.push_back({name, sha256_file(served() / name).value(), size});
    }
    manifest.id = "tiny";
    options.test_ca_file = (certs_->path() / "ca.pem").string();
    // Both sets get the same short values, so a stalled server ends an attempt within seconds
    // whichever set applies.
    options.limits = {std::chrono::seconds(5), std::chrono::seconds(2)};
    options.last_limits = {std::chrono::seconds(5), std::chrono::seconds(2)};
    options.speed_window = std::chrono::seconds(1);
  }

  fs::path served() const { return work / "served"; }

  // Starts one mirror per configuration: the first is the hub, the others
  // the model host and the regional mirror.
  void start(std::vector<MirrorServer::Config> configs) {
    for (size_t i = 0; i < configs.size(); ++i) {
      MirrorServer::Config c = configs[i];
      c.certs = certs_->path();
      c.root = served();
      c.prefix = kRepoPath;
      // The log number keeps rising when a test clears the mirrors and starts new ones, so
      // requests of an earlier case do not show up in a later one.
      mirrors.push_back(std::make_unique<MirrorServer>(c, work / fmt::format("mirror{}.log", logs++)));
    }
    // Places without a mirror of their own get the hub's origin. As equal origins are listed once,
    // a test that starts one mirror has exactly one URL to try, and its first attempt is also its
    // last.
    std::string hub = mirrors[0]->origin();
    options.origins = {hub, mirrors.size() > 1 ? mirrors[1]->origin() : hub,
                       mirrors.size() > 2 ? mirrors[2]->origin() : hub};
    manifest.base_url = hub + kRepoPath;
  }
  // With `only` set, the other files are served normally, which lets a test fail at a chosen file
  // after earlier ones have succeeded.
  MirrorServer::Config mode(std::string m, std::string only = {}, long rate = 50'000) {
    MirrorServer::Config c;
    c.mode = std::move(m);
    c.only = std::move(only);
    c.rate = rate;
    return c;
  }

  // The callback records each report before passing it on, so `progress` also holds the report
  // during which a test sets `cancel`.
  std::optional<DownloadError> run() {
    return download(
        manifest, folder, cancel,
        [this](uint64_t d, uint64_t t) {
          progress.emplace_back(d, t);
          if (on_progress) on_progress(d);
        },
        options);
  }

  // A leftover part counts as a failure too: a finished file must have replaced its part.
  void expect_all_present() {
    for (const auto& f : manifest.files) {
      EXPECT_EQ(read(folder / f.name), contents[f.name]) << f.name;
      EXPECT_FALSE(fs::exists(folder / (f.name + ".part"))) << f.name;
    }
  }

  static inline TempDir* certs_ = nullptr;
  // Must stay ahead of `folder`, whose initializer uses it, and of `mirrors`: members are
  // destroyed in reverse order, so the servers stop before this object goes away.
  TempDir work;
  fs::path folder = work / "data" / "models" / "tiny";
  ModelSpec manifest;
  std::map<std::string, std::string> contents;
  DownloadOptions options;
  std::vector<std::unique_ptr<MirrorServer>> mirrors;
  int logs = 0;
  std::atomic<bool> cancel{false};
  std::vector<std::pair<uint64_t, uint64_t>> progress;
  std::function<void(uint64_t)> on_progress;
};

TEST_F(Download, FetchesEveryFileRecordsItAndReportsProgress) {
  start({mode("ok")});
  auto err = run();
  ASSERT_FALSE(err) << err->text();
  expect_all_present();
  struct stat st;
  ASSERT_EQ(stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  VerifiedCache cache = load_verified_cache(folder);
  // Indexing adds a zero entry for a name that is not in the cache, so an unrecorded file shows up
  // here as a size mismatch.
  for (const auto& f : manifest.files) EXPECT_EQ(cache[f.name].size, f.size) << f.name;

  const uint64_t total = total_size(manifest);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), std::make_pair(total, total));
  // The count of bytes done may stand still but must not fall, and the total stays the same from
  // the first report to the last.
  for (size_t i = 1; i < progress.size(); ++i) {
    EXPECT_GE(progress[i].first, progress[i - 1].first);
    EXPECT_EQ(progress[i].second, total);
  }
  // A dash stands for a request without a Range header, so each file was fetched whole, once, in
  // manifest order.
  EXPECT_EQ(mirrors[0]->requests(),
            (std::vector<std::string>{"tokens.txt -", "decoder.int8.onnx -", "joiner.int8.onnx -"}));
}

// Files already in place are not fetched, yet each still adds one progress report with the running
// total, so the display ends at 100 percent.
TEST_F(Download, CompleteFilesAreNotRequested) {
  start({mode("ok")});
  fs::create_directories(folder);
  for (const auto& f : manifest.files) write_file(folder / f.name, contents[f.name]);
  ASSERT_FALSE(run());
  EXPECT_TRUE(mirrors[0]->requests().empty());
  const uint64_t total = total_size(manifest);
  EXPECT_EQ(progress, (std::vector<std::pair<uint64_t, uint64_t>>{{3'000, total}, {303'000, total}, {total, total}}));
}

TEST_F(Download, PartialFilesResumeOrRestart) {
  // `part_size` is not used for an oversize part, which is the whole file plus five bytes.
  struct Case {
    const char* what;
    std::string server_mode;
    size_t part_size;        // bytes of a correct prefix in the decoder's part
    bool oversize;           // part longer than the file
    std::string want_range;  // the decoder request's Range, "" for none at all
  };
  // When the server ignores the range it sends all 300,000 bytes. Appending them to the 120,000
  // already there would give 420,000, so the part has to be started again. A part that already has
  // the full size needs only its digest checked.
  const Case cases[] = {
      {"resume with 206", "ok", 120'000, false, "bytes=120000-"},
      {"range ignored: start over", "norange", 120'000, false, "bytes=120000-"},
      {"oversize part: deleted and fetched whole", "ok", 0, true, "-"},
      {"complete part: no request", "ok", 300'000, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(folder);
    fs::create_directories(folder);
    progress.clear();
    std::string part =
        c.oversize ? contents["decoder.int8.onnx"] + "extra" : contents["decoder.int8.onnx"].substr(0, c.part_size);
    write_file(folder / "decoder.int8.onnx.part", part);
    // Destroying the old mirrors stops their processes before the next case starts its own.
    mirrors.clear();
    start({mode(c.server_mode)});
    auto err = run();
    ASSERT_FALSE(err) << err->text();
    expect_all_present();
    std::vector<std::string> reqs = mirrors[0]->requests();
    bool asked = false;
    for (const auto& r : reqs)
      if (r.starts_with("decoder.int8.onnx ")) {
        asked = true;
        EXPECT_EQ(r, "decoder.int8.onnx " + c.want_range);
      }
    // The complete part is the one case in which the decoder must not be requested at all.
    EXPECT_EQ(asked, !c.want_range.empty());
  }
}

TEST_F(Download, ResumesOnTheNextMirrorAndKeepsUsingIt) {
  // The hub cuts the decoder short; the model host resumes it and then also
  // serves the joiner first.
  start({mode("cut:100000", "decoder.int8.onnx"), mode("ok"), mode("ok")});
  auto err = run();
  ASSERT_FALSE(err) << err->text();
  expect_all_present();
  // The hub is asked for the decoder once. Its 100,000 bytes stay in the part, and the next mirror
  // is asked to go on from exactly that offset.
  EXPECT_EQ(mirrors[0]->requests(), (std::vector<std::string>{"tokens.txt -", "decoder.int8.onnx -"}));
  EXPECT_EQ(mirrors[1]->requests(),
            (std::vector<std::string>{"decoder.int8.onnx bytes=100000-", "joiner.int8.onnx -"}));
  EXPECT_TRUE(mirrors[2]->requests().empty());
}

// The server offers 5,000 bytes more than the manifest allows. Writing stops at byte 300,000, so
// the part still has the right digest, but the attempt itself counts as failed and the download
// moves to the second mirror.
TEST_F(Download, BodyLongerThanTheFileIsCutAtItsSize) {
  start({mode("extra:5000", "decoder.int8.onnx"), mode("ok")});
  auto err = run();
  ASSERT_FALSE(err) << err->text();
  expect_all_present();
  // The part held the whole file after the first mirror, so the second
  // attempt checked it without asking for the decoder again.
  EXPECT_EQ(mirrors[1]->requests(), std::vector<std::string>{"joiner.int8.onnx -"});
}

TEST_F(Download, RedirectsAreFollowed) {
  MirrorServer::Config c;
  c.certs = certs_->path();
  c.root = served();
  c.prefix = kRepoPath;
  // This server is not among the origins, so requests can reach it only through the redirect.
  MirrorServer target(c, work / "target.log");
  start({mode("redirect:" + target.origin())});
  auto err = run();
  ASSERT_FALSE(err) << err->text();
  expect_all_present();
  // Each of the three files starts at the hub again, so both logs hold three requests.
  EXPECT_EQ(mirrors[0]->requests().size(), 3u);
  EXPECT_EQ(target.requests().size(), 3u);
}

// Failures on a single mirror, which is also every file's last attempt.
TEST_F(Download, FailuresOfTheOnlyMirror) {
  struct Case {
    std::string mode;
    Kind kind;
    uint16_t status;
    std::string message;  // exact when not empty
    uint64_t part_left;   // bytes of the decoder's part afterwards
  };
  // The modes differ in what they leave behind: `short` and `cut` keep the 1,000 bytes received
  // for a later resume, while an error status, a stall or a redirect to plain HTTP leaves no
  // bytes. An empty message means that the exact wording is not checked.
  const Case cases[] = {
      {"short:1000", Kind::Offline, 0, "decoder.int8.onnx: got 1000 bytes, expected 300000", 1000},
      {"cut:1000", Kind::Offline, 0, "", 1000},
      // A body longer than the file stops at the file's size; the next
      // attempt finds the part complete and checks its digest.
      {"extra:1000", Kind::Offline, 0, "", 300'000},
      {"status:404", Kind::Http, 404, "", 0},
      {"status:503", Kind::Http, 503, "", 0},
      {"status:416", Kind::Http, 416, "", 0},
      {"stall", Kind::Offline, 0, "", 0},
      {"redirect:http://127.0.0.1:9", Kind::Offline, 0, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    fs::remove_all(folder);
    mirrors.clear();
    // Only the decoder is affected: tokens.txt, before it, must survive, and the joiner, after it,
    // must not be started.
    start({mode(c.mode, "decoder.int8.onnx")});
    auto err = run();
    ASSERT_TRUE(err);
    EXPECT_EQ(err->kind, c.kind) << err->text();
    EXPECT_EQ(err->status, c.status);
    if (!c.message.empty()) {
      EXPECT_EQ(err->message, c.message);
    }
    EXPECT_EQ(read(folder / "tokens.txt"), contents["tokens.txt"]) << "files before the failure stay";
    EXPECT_FALSE(fs::exists(folder / "decoder.int8.onnx"));
    EXPECT_EQ(size_or_zero(folder / "decoder.int8.onnx.part"), c.part_left);
    EXPECT_FALSE(fs::exists(folder / "joiner.int8.onnx.part")) << "the download ends at the failing file";
  }
}

// A 404 from one mirror does not end the search, so each mirror is asked once. After the third the
// download gives up on the first file and never gets to the second.
TEST_F(Download, NotFoundOnEveryMirrorGivesTheLastError) {
  start({mode("status:404"), mode("status:404"), mode("status:404")});
  auto err = run();
  ASSERT_TRUE(err);
  EXPECT_EQ(err->text(), "server answered HTTP 404");
  for (auto& m : mirrors) EXPECT_EQ(m->requests(), std::vector<std::string>{"tokens.txt -"});
}

TEST_F(Download, DigestMismatchDeletesThePartAndTriesNoOtherMirror) {
  // Well-formed, but not the decoder's digest, so the failure shows only after all its bytes have
  // arrived.
  manifest.files[1].sha256 = std::string(64, 'a');
  start({mode("ok"), mode("ok")});
  auto err = run();
  ASSERT_TRUE(err);
  EXPECT_EQ(err->text(), "decoder.int8.onnx: checksum mismatch");
  // Keeping the part would make the next run find a file of full size with the same wrong bytes.
  EXPECT_FALSE(fs::exists(folder / "decoder.int8.onnx.part"));
  EXPECT_FALSE(fs::exists(folder / "decoder.int8.onnx"));
  EXPECT_TRUE(mirrors[1]->requests().empty());
}

TEST_F(Download, SlowMirrorIsAbandonedButASlowLastMirrorFinishes) {
  // 20 KB/s against a 150 KB/s floor over a one-second window: the hub is
  // left after the first window and the model host continues from there.
  start({mode("throttle", "decoder.int8.onnx", 20'000), mode("ok")});
  auto err = run();
  ASSERT_FALSE(err) << err->text();
  expect_all_present();
  auto second = mirrors[1]->requests();
  ASSERT_FALSE(second.empty());
  // At 20,000 bytes per second the decoder would take 15 seconds. The offset at which the hub is
  // left depends on timing, so only the start of the range is compared, and the next line rules
  // out a restart from zero.
  EXPECT_TRUE(second[0].starts_with("decoder.int8.onnx bytes=")) << second[0];
  EXPECT_NE(second[0], "decoder.int8.onnx bytes=0-");

  // Alone, the same mirror is every file's last attempt, which has no speed check.
  fs::remove_all(folder);
  mirrors.clear();
  manifest.files.resize(1);  // tokens.txt, 3,000 bytes at 2,000 bytes per second
  // At this rate the file takes about 1.5 seconds, longer than the one-second window, so a speed
  // check would have had time to act.
  start({mode("throttle", "tokens.txt", 2'000)});
  err = run();
  ASSERT_FALSE(err) << err->text();
  EXPECT_EQ(read(folder / "tokens.txt"), contents["tokens.txt"]);
}

TEST_F(Download, OutOfSpace) {
  start({mode("ok")});
  // Before any request: the space check at the start.
  ModelSpec huge = manifest;
  // 2^50 bytes is a pebibyte, chosen to exceed the free space of the disk, so the download must
  // stop before it contacts a mirror.
  huge.files.push_back({"huge.bin", std::string(64, '0'), 1ull << 50});
  auto err = download(huge, folder, cancel, nullptr, options);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->kind, Kind::Space);
  // The space asked for is the full size of the manifest's files plus a fixed margin.
  EXPECT_EQ(err->need, total_size(huge) + kSpaceMargin);
  EXPECT_EQ(err->free, free_space(folder));
  EXPECT_TRUE(mirrors[0]->requests().empty());

  // While writing: a full disk is told apart from other write errors.
  DownloadError full = classify_io_error(ENOSPC, "write x.part: No space left on device", 300'000 + kSpaceMargin, folder);
  EXPECT_EQ(full.kind, Kind::Space);
  EXPECT_EQ(full.need, 300'000 + kSpaceMargin);
  // The text counts whole megabytes, and the 300,000 bytes on top of the margin do not add one.
  EXPECT_EQ(full.text(), fmt::format("not enough disk space: 50 MB needed, {} MB free", free_space(folder) >> 20));

  // A link in the part's place (here to a device that is always full) is
  // never written through: a clear error naming the part, no other mirror.
  fs::create_symlink("/dev/full", folder / "decoder.int8.onnx.part");
  err = run();
  ASSERT_TRUE(err);
  EXPECT_EQ(err->kind, Kind::Other);
  EXPECT_EQ(err->text(), "write " + (folder / "decoder.int8.onnx.part").string() + ": a link, not a regular file");
  // The two requests are tokens.txt and the decoder: the link is met only once the decoder has
  // been asked for, and the joiner is not reached.
  EXPECT_EQ(mirrors[0]->requests().size(), 2u) << "no other mirror is tried";
}

TEST_F(Download, CancelStopsAndKeepsThePart) {
  // At 100,000 bytes per second the decoder needs about three seconds, which leaves time to cancel
  // in the middle of it.
  start({mode("throttle", "decoder.int8.onnx", 100'000), mode("ok")});
  on_progress = [this](uint64_t done) {
    // tokens.txt accounts for the first 3,000 bytes, so a larger count means that the decoder has
    // begun.
    if (done > 3'000) cancel = true;
  };
  auto err = run();
  ASSERT_TRUE(err);
  EXPECT_EQ(err->text(), "cancelled");
  uint64_t kept = size_or_zero(folder / "decoder.int8.onnx.part");
  EXPECT_GT(kept, 0u);
  EXPECT_LT(kept, 300'000u);
  EXPECT_TRUE(mirrors[1]->requests().empty()) << "a cancelled download tries no other mirror";

  // The next download continues from the part.
  cancel = false;
  on_progress = nullptr;
  ASSERT_FALSE(run());
  expect_all_present();
  auto reqs = mirrors[0]->requests();
  // The log also holds the first run's requests, and the hub is below the speed floor and may be
  // left again, so the resume request is searched for instead of comparing the whole list.
  EXPECT_NE(std::find(reqs.begin(), reqs.end(), fmt::format("decoder.int8.onnx bytes={}-", kept)), reqs.end());
}

TEST_F(Download, OnlyHttps) {
  start({mode("ok")});
  // Host, port and path are those of the running mirror; only the scheme differs. The empty log
  // shows that no request was sent.
  manifest.base_url = "http://127.0.0.1:" + std::to_string(mirrors[0]->port()) + kRepoPath;
  auto err = run();
  ASSERT_TRUE(err);
  EXPECT_EQ(err->kind, Kind::Offline);
  EXPECT_TRUE(mirrors[0]->requests().empty());

  // Without the test CA the loopback certificate is not trusted.
  manifest.base_url = mirrors[0]->origin() + kRepoPath;
  // The connection now fails while the certificate is checked, before any request is sent, so the
  // log stays empty again.
  options.test_ca_file.clear();
  err = run();
  ASSERT_TRUE(err);
  EXPECT_EQ(err->kind, Kind::Offline);
  EXPECT_TRUE(mirrors[0]->requests().empty());
}

}  // namespace
}  // namespace ravlen::model
