// The real updater against loopback HTTPS update servers (a test CA made at
// test time) with packages signed at test time by Debian's minisign: the
// check over the endpoints, a good package installed and switched to, and
// one table of refusals, each with its exact text and the root left as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "daemons.h"
#include "fake_https.h"
#include "ravlen/files.h"
#include "shell/shell_fixture.h"
#include "shell/status_snapshot.h"
#include "update/layout.h"
#include "update/update.h"
#include "update_packages.h"

namespace ravlen::update {
namespace {

using testing::FakeHttpsServer;
using testing::PackEntry;
using testing::Reply;
using testing::ShellFixture;

// What the endpoint template in config() becomes with linux for {{target}} and x86_64 for
// {{arch}}. serve() compares the request target with exactly this text, so any other expansion
// gets a 404 instead of the manifest.
constexpr const char* kManifestPath = "/updates/desktop/linux-x86_64.json";

// The result is dereferenced unchecked, so call this only for files that must exist at that point
// of the test.
std::string read_all(const fs::path& p) { return *files::read_file(p, 1 << 24); }

// The files of a good version 0.1.21.
std::vector<PackEntry> good_entries() {
  // The folder lib and the library are packed as 0700 and 0600 so that the install test can tell
  // installed modes from packed ones. The link lib/program climbs one level and still lands inside
  // the package, which is allowed; the refusal table has the links that climb out.
  return {{PackEntry::Dir, "./", "", 0755},
          {PackEntry::File, "./amber-pelican", "#!/bin/sh\necho 0.1.21\n", 0755},
          {PackEntry::Dir, "./lib/", "", 0700},
          {PackEntry::File, "./lib/libexample.so.1", "library 0.1.21", 0600},
          {PackEntry::Link, "./lib/libexample.so", "libexample.so.1"},
          {PackEntry::Link, "./lib/program", "../amber-pelican"}};
}

// Shared ground of the tests: an install root with version 0.1.20, and two servers that both
// answer through serve(). A test calls publish(), which fills manifest and packages, then runs an
// updater built from config() against them. The knobs cut_after and free_space make a transfer or
// the disk fail.
class UpdateInstall : public ::testing::Test, public ShellFixture {
 protected:
  UpdateInstall() {
    // config() passes this file as ca_file; the servers' certificate comes from the same CA, which
    // is how the updater can accept them.
    ca.write_cert(work / "ca.pem");
    key = testing::make_key(work.path(), "release");
    testing::make_install_root(root.path(), "0.1.20");
  }

  // Serves a package and a manifest offering it; returns the offer.
  UpdateOffer publish(const std::string& version, const std::vector<PackEntry>& entries, const std::string& trusted,
                      const testing::SigningKey* signer = nullptr, bool legacy = false) {
    // The signed comment has to carry this same file name, or the download is refused as signed
    // for another file.
    std::string name = "amber-pelican-" + version + "-linux-x86_64.tar.gz";
    fs::path file = work / name;
    testing::write_tar_gz(file, entries);
    // The signature covers the file as written here. A test that wants a damaged package changes
    // the bytes in packages after this call.
    std::string sig = testing::sign(signer ? *signer : key, file, trusted, legacy);
    // Publishing the same version again replaces its package, while another version is added
    // beside it. Code that takes packages.begin() as the current package relies on there being
    // just one.
    packages["/pkg/" + name] = read_all(file);
    UpdateOffer offer{version, server.origin() + "/pkg/" + name, sig};
    // Only the manifest carries the signature in base64. The offer keeps it as signed, and the
    // check test expects the updater to hand back an equal offer, so decoding is part of what is
    // tested.
    manifest = json::dump(json::Json{{"version", version}, {"url", offer.url}, {"signature", testing::base64(sig)}});
    return offer;
  }

  // The refusal table bends one of these fields at a time: version, target or file.
  static std::string signed_for(const std::string& version, const std::string& file) {
    return "timestamp:1700000000 version:" + version + " target:linux-x86_64 file:" + file;
  }

  // Both servers call this, so the lock guards against two requests at once. An empty manifest is
  // answered with 204, which the updater takes as no update, and an unknown package with 404.
  Reply serve(const testing::RecordedRequest& r) {
    std::lock_guard l(mutex);
    if (r.target == kManifestPath) return manifest.empty() ? Reply{204} : Reply{200, manifest};
    auto it = packages.find(r.target);
    if (it == packages.end()) return Reply{404};
    Reply reply{200, it->second};
    // Only package replies are cut; the manifest is always sent whole.
    reply.cut_after = cut_after;
    return reply;
  }

  UpdaterConfig config() {
    UpdaterConfig c;
    c.endpoints = {server.origin() + "/updates/desktop/{{target}}-{{arch}}.json"};
    c.pubkey = key.public_base64();
    c.current_version = "0.1.20";
    // The mirror's address is given only here, never in an endpoint or an offer, so a request that
    // arrives there comes from the updater trying another host.
    c.hosts = {"", "", "127.0.0.1:" + std::to_string(server.port()), "127.0.0.1:" + std::to_string(mirror.port())};
    c.ca_file = (work / "ca.pem").string();
    // The updater judges from this path whether it may update itself; the last test swaps it for
    // one outside versions/ and is offered nothing.
    c.program = root / "versions/0.1.20/amber-pelican";
    // Reads the member at each call, so a test may change free_space after the updater is built.
    c.free_space = [this](const fs::path&) { return free_space; };
    return c;
  }

  std::shared_ptr<Updater> updater() { return *build_updater(config()); }

  testing::TempDir work, root;
  testing::TestCa ca;
  // The order of these members matters: identity is made from ca, and both servers from identity.
  // The servers also come after the mutex, manifest and packages that serve() reads, so they are
  // destroyed before them.
  testing::TlsIdentity identity = ca.server_identity("IP:127.0.0.1");
  std::mutex mutex;
  std::string manifest;
  std::map<std::string, std::string> packages;
  std::optional<size_t> cut_after;
  // 100 GiB, ample for every case but the one on low disk.
  uint64_t free_space = 100ull << 30;
  FakeHttpsServer server{identity, [this](const testing::RecordedRequest& r) { return serve(r); }};
  FakeHttpsServer mirror{identity, [this](const testing::RecordedRequest& r) { return serve(r); }};
  testing::SigningKey key;
};

TEST_F(UpdateInstall, TheCheckTriesEachEndpointInTurn) {
  testing::RefusedPort refused;
  FakeHttpsServer failing{identity, [](const testing::RecordedRequest&) { return Reply{503}; }};
  UpdaterConfig c = config();
  // In order: a port that refuses the connection, a server that answers 503, and the good one.
  // Neither failure may end the check while another endpoint is left.
  c.endpoints = {refused.origin() + "/updates/desktop/{{target}}-{{arch}}.json",
                 failing.origin() + "/updates/desktop/{{target}}-{{arch}}.json", c.endpoints[0]};
  auto u = *build_updater(c);

  auto none = u->check();  // 204 on the third endpoint
  ASSERT_TRUE(none.ok()) << none.error().text();
  // No update is a success holding no value, distinct from a failed check.
  EXPECT_FALSE(*none);
  EXPECT_EQ(failing.requests().at(0).target, kManifestPath);

  // The signed file name x does not match the package, and the check still succeeds: that
  // comparison belongs to the download.
  UpdateOffer offer = publish("0.1.21", good_entries(), signed_for("0.1.21", "x"));
  auto found = u->check();
  ASSERT_TRUE(found.ok() && *found);
  EXPECT_EQ(**found, offer);

  publish("0.1.20", good_entries(), signed_for("0.1.20", "x"));
  EXPECT_FALSE(*u->check());  // not newer

  manifest = R"({"version":"0.1.21"})";
  auto failed = u->check();
  ASSERT_FALSE(failed.ok());
  // All three endpoints fail this time, and the error reported is that of the last one tried.
  EXPECT_EQ(failed.error().text(), server.origin() + kManifestPath + ": update manifest: missing `url`");

  c.pubkey = "bm90IGEga2V5";
  // A malformed key already fails the building of the updater, not its first download.
  EXPECT_EQ(build_updater(c).error().text(), "update signature: public key is not in minisign form");
}

TEST_F(UpdateInstall, AGoodPackageIsInstalledBesideTheRunningVersionAndSwitchedTo) {
  // An older version and a staging leftover, both of which the install has to clear away.
  fs::create_directories(root / "versions/0.1.18");
  std::ofstream(root / "versions/0.1.18/amber-pelican") << "old";
  fs::create_directories(root / ".staging/junk");  // left by an attempt that died
  UpdateOffer offer =
      publish("0.1.21", good_entries(), signed_for("0.1.21", "amber-pelican-0.1.21-linux-x86_64.tar.gz"));
  auto before = testing::snapshot(root.path());
  auto u = updater();
  uint64_t counted = 0;
  auto package = u->download(offer, [&](uint64_t n, std::optional<uint64_t> total) {
    // The callback gets the size of each new piece, not a running total, so the pieces must add up
    // to the package size.
    counted += n;
    EXPECT_EQ(total, packages.begin()->second.size());
  });
  ASSERT_TRUE(package.ok()) << package.error().text();
  EXPECT_EQ(counted, packages.begin()->second.size());
  EXPECT_EQ(testing::snapshot(root.path()), before);  // the package has no name in the root

  auto installed = u->install(offer, **package);
  ASSERT_TRUE(installed.ok()) << installed.error().text();
  EXPECT_EQ(fs::read_symlink(root / "current"), "versions/0.1.21");
  auto after = testing::snapshot(root.path());
  // What has to survive the install unchanged: the running version with all its files, the
  // versions folder and installed-size. 0.1.18 and .staging are left out on purpose, and current
  // is expected with its new target.
  std::map<std::string, std::string> expected;
  for (const auto& [path, what] : before)
    if (path.starts_with("versions/0.1.20") || path == "versions" || path == "installed-size") expected[path] = what;
  expected["current"] = "link -> versions/0.1.21";
  EXPECT_EQ(after.count(".staging"), 0u);
  EXPECT_EQ(after.count("versions/0.1.18"), 0u);
  EXPECT_EQ(after["versions/0.1.21"], "dir");
  EXPECT_EQ(after["versions/0.1.21/lib"], "dir");
  EXPECT_EQ(after["versions/0.1.21/lib/libexample.so"], "link -> libexample.so.1");
  EXPECT_EQ(after["versions/0.1.21/lib/program"], "link -> ../amber-pelican");
  EXPECT_EQ(read_all(root / "current/amber-pelican"), "#!/bin/sh\necho 0.1.21\n");
  EXPECT_EQ(read_all(root / "current/lib/libexample.so"), "library 0.1.21");
  auto mode = [&](const char* p) { return fs::status(root / p).permissions(); };
  using P = fs::perms;
  const P rwxr_xr_x = P::owner_all | P::group_read | P::group_exec | P::others_read | P::others_exec;
  const P rw_r__r__ = P::owner_read | P::owner_write | P::group_read | P::others_read;
  EXPECT_EQ(mode("versions/0.1.21"), rwxr_xr_x);
  EXPECT_EQ(mode("versions/0.1.21/amber-pelican"), rwxr_xr_x);
  // Packed as 0700 and installed as 0755; likewise the library below goes from 0600 to 0644.
  EXPECT_EQ(mode("versions/0.1.21/lib"), rwxr_xr_x);
  EXPECT_EQ(mode("versions/0.1.21/lib/libexample.so.1"), rw_r__r__);
  // A path that is gone reads as an empty string here, so a lost file shows up as a mismatch.
  for (const auto& [path, what] : expected) EXPECT_EQ(after[path], what) << path;
}

TEST_F(UpdateInstall, EveryRefusalLeavesTheRootAsItWas) {
  const std::string file = "amber-pelican-0.1.21-linux-x86_64.tar.gz";
  const auto other_key = testing::make_key(work.path(), "other");
  // The offer is a function because it must run inside the loop, after the reset that would undo
  // its changes to packages, cut_after or free_space. The text {port} in an error is filled in by
  // the loop.
  struct Case {
    std::string name;
    std::function<UpdateOffer()> offer;
    std::string error;
    std::vector<std::string> also_logged = {};
  };
  auto entries_with = [](std::vector<PackEntry> extra) {
    auto entries = good_entries();
    entries.insert(entries.end(), extra.begin(), extra.end());
    return entries;
  };
  auto good = [&] { return publish("0.1.21", good_entries(), signed_for("0.1.21", file)); };
  auto bad_entries = [&](std::vector<PackEntry> extra) {
    // Copies extra, since the returned function runs long after this call has ended; a reference
    // to it would dangle.
    return [=, this] { return publish("0.1.21", entries_with(extra), signed_for("0.1.21", file)); };
  };
  const std::vector<Case> cases = {
      {"tampered archive",
       [&] {
         UpdateOffer offer = good();
         std::string& bytes = packages.begin()->second;
         // One flipped bit in the middle of the archive. The expected error is the signature's, so
         // the bytes are verified before they are unpacked.
         bytes[bytes.size() / 2] ^= 0x01;
         return offer;
       },
       "update signature: signature does not match the package"},
      {"signed version differs from the offer",
       [&] {
         UpdateOffer offer = publish("0.1.21", good_entries(), signed_for("0.1.22", file));
         return offer;
       },
       "update signature: signed for version 0.1.22, offered 0.1.21"},
      {"other build",
       [&] { return publish("0.1.21", good_entries(), "version:0.1.21 target:windows-x86_64 file:" + file); },
       "update signature: signed for windows-x86_64, not linux-x86_64"},
      {"other file", [&] { return publish("0.1.21", good_entries(), signed_for("0.1.21", "other.tar.gz")); },
       "update signature: signed for file other.tar.gz, offered " + file},
      {"downgrade",
       [&] {
         // Version, file name and signature all agree here, so the age of the version is the only
         // ground for refusal.
         return publish("0.1.19", good_entries(), signed_for("0.1.19", "amber-pelican-0.1.19-linux-x86_64.tar.gz"));
       },
       "update refused: version 0.1.19 is not newer than 0.1.20"},
      {"other key", [&] { return publish("0.1.21", good_entries(), signed_for("0.1.21", file), &other_key); },
       "update signature: signature made with another key"},
      {"legacy signature", [&] { return publish("0.1.21", good_entries(), signed_for("0.1.21", file), nullptr, true); },
       "update signature: legacy (not prehashed) signature refused"},
      {"truncated body, mirror tried",
       [&] {
         UpdateOffer offer = good();
         // The mirror answers through serve() too, so its copy is cut as well and the retry cannot
         // rescue the download.
         cut_after = 100;
         return offer;
       },
       "",
       {"retrying https://127.0.0.1:"}},
      {"http address",
       [&] {
         UpdateOffer offer = good();
         offer.url = "http://127.0.0.1:" + std::to_string(server.port()) + "/pkg/" + file;
         return offer;
       },
       "update download: only https addresses are allowed: http://127.0.0.1:{port}/pkg/" + file},
      {"low disk",
       [&] {
         // 10 MiB, less than the 50 MB that the message names as needed.
         free_space = 10ull << 20;
         return good();
       },
       "update download: not enough disk space: 50 MB needed, 10 MB free"},
      {"parent folder", bad_entries({{PackEntry::File, "../x", "escape"}}), "update archive: unsafe entry ../x"},
      {"absolute name", bad_entries({{PackEntry::File, "/x", "escape"}}), "update archive: unsafe entry /x"},
      {"escaping link", bad_entries({{PackEntry::Link, "lib/out", "../../x"}}), "update archive: unsafe entry lib/out"},
      {"absolute link", bad_entries({{PackEntry::Link, "lib/etc", "/etc"}}), "update archive: unsafe entry lib/etc"},
      {"file through a linked folder",
       bad_entries({{PackEntry::Link, "./linked", "lib"}, {PackEntry::File, "./linked/f", "through"}}),
       "update archive: unsafe entry ./linked/f"},
      {"hard link", bad_entries({{PackEntry::HardLink, "./hard", "./amber-pelican"}}),
       "update archive: unsafe entry ./hard"},
      {"fifo", bad_entries({{PackEntry::Fifo, "./pipe", ""}}), "update archive: unsafe entry ./pipe"},
      {"too many entries",
       [&] {
         auto entries = good_entries();
         // With the 6 entries of the good package this makes 20006, past the limit of 20000.
         for (int i = 0; i < 20'000; ++i) entries.push_back({PackEntry::File, "./many/" + std::to_string(i), ""});
         return publish("0.1.21", entries, signed_for("0.1.21", file));
       },
       "update archive: more than 20000 entries"},
      {"repeated name", bad_entries({{PackEntry::File, "./amber-pelican", "again", 0755}}),
       "update archive: unsafe entry ./amber-pelican"},
  };
  // Taken once for the whole table: anything a case leaves behind fails that case and those after
  // it.
  const auto before = testing::snapshot(root.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    applog::clear_for_tests();
    // Without this the 0.1.19 package of the downgrade case would stay and sort before 0.1.21, and
    // the truncated case would take its size from the wrong package.
    packages.clear();
    cut_after.reset();
    free_space = 100ull << 30;
    auto shared = make_shared_state();
    UpdateOffer offer = c.offer();
    *shared->update.handle.lock() = offer;
    *shared->update.info.lock() = UpdateInfo{offer.version};
    UpdaterFactory factory = [this] { return build_updater(config()); };

    // Runs the body of the install thread on the test's own thread, so the outcome is already in
    // the shared state when it returns.
    update_install_thread_main(shared, factory);

    std::string error = c.error;
    if (c.name.starts_with("truncated")) {
      size_t size = packages.begin()->second.size();
      // The size is known only once the package is built. A package of 700 bytes cut after 100
      // would give 600 bytes remaining.
      error = fmt::format("update download: transfer closed with {} bytes remaining to read", size - 100);
      EXPECT_EQ(mirror.requests().size(), 1u);
    }
    size_t at = error.find("{port}");
    if (at != std::string::npos) error.replace(at, 6, std::to_string(server.port()));
    auto info = *shared->update.info.lock();
    // The offer stays on show after a failure, now with the error beside it and no longer marked
    // as installing.
    ASSERT_TRUE(info);
    EXPECT_EQ(info->error, error);
    EXPECT_FALSE(info->installing);
    EXPECT_TRUE(logged("ravlen: update failed: " + error));
    for (const std::string& line : c.also_logged) EXPECT_TRUE(logged(line)) << line;
    EXPECT_EQ(testing::snapshot(root.path()), before);
    // Requests are counted per case, and the truncated case expects exactly one.
    mirror.clear();
  }
}

}  // namespace
}  // namespace ravlen::update

namespace ravlen::update {
namespace {

// What the launcher runs now, and what it printed.
std::string run_launcher(const fs::path& root) {
  std::string out;
  auto rc = testing::run_command({(root / "current/amber-pelican").string()}, {}, std::chrono::seconds(60), &out);
  // The exit code, a space and the output, newline included: "0 0.1.20\n" means that current leads
  // to the old version and that it runs.
  return rc.ok() ? fmt::format("{} {}", *rc, out) : rc.error().text();
}

TEST_F(UpdateInstall, AProgramThatWouldNotStartIsNeverSwitchedTo) {
  const std::string file = "amber-pelican-0.1.21-linux-x86_64.tar.gz";
  // Leaves out the good program and puts the given entry in its place; with no entry the package
  // has no program at all.
  auto with_program = [](std::optional<PackEntry> program) {
    std::vector<PackEntry> entries;
    for (const PackEntry& e : good_entries())
      if (e.name != "./amber-pelican") entries.push_back(e);
    if (program) entries.push_back(*program);
    return entries;
  };
  struct Case {
    std::string name;
    std::optional<PackEntry> program;
    std::string error;
  };
  const Case cases[] = {
      {"not executable", PackEntry{PackEntry::File, "./amber-pelican", "#!/bin/sh\necho 0.1.21\n", 0644},
       "update install: the new amber-pelican is not executable"},
      {"missing", std::nullopt, "update install: the new amber-pelican is missing from the package"},
      {"a link", PackEntry{PackEntry::Link, "./amber-pelican", "lib/libexample.so.1"},
       "update install: the new amber-pelican is not a regular file"},
      {"exits at once", PackEntry{PackEntry::File, "./amber-pelican", "#!/bin/sh\nexit 1\n", 0755},
       "update install: the new amber-pelican exited with code 1"},
      {"another version", PackEntry{PackEntry::File, "./amber-pelican", "#!/bin/sh\necho 0.1.19\n", 0755},
       "update install: the new amber-pelican answers version `0.1.19`, not 0.1.21"},
  };
  const auto before = testing::snapshot(root.path());
  UpdaterFactory factory = [this] { return build_updater(config()); };
  // One state serves all cases, unlike in the refusal table, so a run that left busy set or kept
  // an old error would show in this loop.
  auto shared = make_shared_state();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UpdateOffer offer = publish("0.1.21", with_program(c.program), signed_for("0.1.21", file));
    *shared->update.handle.lock() = offer;
    *shared->update.info.lock() = UpdateInfo{offer.version};

    update_install_thread_main(shared, factory);

    auto info = *shared->update.info.lock();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->error, c.error);
    EXPECT_FALSE(shared->update.busy.load());
    EXPECT_TRUE(logged("ravlen: update failed: " + c.error));
    // These packages are properly signed and fail only at the install, so this also proves that
    // the unpacked 0.1.21 was removed again.
    EXPECT_EQ(testing::snapshot(root.path()), before);
    EXPECT_EQ(run_launcher(root.path()), "0 0.1.20\n");
  }

  // Tried again with a good package of the same version: installed.
  UpdateOffer offer = publish("0.1.21", good_entries(), signed_for("0.1.21", file));
  auto u = updater();
  auto package = u->download(offer, nullptr);
  ASSERT_TRUE(package.ok()) << package.error().text();
  auto installed = u->install(offer, **package);
  ASSERT_TRUE(installed.ok()) << installed.error().text();
  EXPECT_EQ(fs::read_symlink(root / "current"), "versions/0.1.21");
  EXPECT_EQ(run_launcher(root.path()), "0 0.1.21\n");
}

TEST_F(UpdateInstall, AFailedRestartSwitchesBackAndTheVersionCanBeInstalledAgain) {
  const std::string file = "amber-pelican-0.1.21-linux-x86_64.tar.gz";
  UpdateOffer offer = publish("0.1.21", good_entries(), signed_for("0.1.21", file));
  const auto before = testing::snapshot(root.path());
  auto u = updater();
  auto package = u->download(offer, nullptr);
  ASSERT_TRUE(package.ok()) << package.error().text();
  ASSERT_TRUE(u->install(offer, **package).ok());
  // The new program breaks after the switch: the restart cannot run it.
  fs::permissions(root / "versions/0.1.21/amber-pelican", fs::perms::owner_read | fs::perms::owner_write);
  // With no execute bit left for anyone, even root may not run the file, so the restart fails
  // whichever user runs the test.
  ASSERT_NE(::access((root / "current/amber-pelican").c_str(), X_OK), 0);

  Status restarted = u->restart();
  ASSERT_FALSE(restarted.ok());
  EXPECT_EQ(restarted.error().text(),
            fmt::format("restart {}: Permission denied", (root / "current/amber-pelican").string()));
  // Equal to the state before the install: current points back to 0.1.20 and the broken 0.1.21
  // folder is gone, which clears the way for installing it again.
  EXPECT_EQ(testing::snapshot(root.path()), before);
  EXPECT_EQ(run_launcher(root.path()), "0 0.1.20\n");

  // The package downloaded before is used a second time, so install() must not consume it.
  auto again = u->install(offer, **package);
  ASSERT_TRUE(again.ok()) << again.error().text();
  EXPECT_EQ(run_launcher(root.path()), "0 0.1.21\n");
}

TEST_F(UpdateInstall, ACopyOutsideTheVersionedLayoutIsOfferedNothing) {
  publish("0.1.21", good_entries(), signed_for("0.1.21", "amber-pelican-0.1.21-linux-x86_64.tar.gz"));
  // Nothing is created here; the refusal concerns where the program stands.
  const fs::path copy = work / "build/app/amber-pelican";
  auto shared = make_shared_state();
  *shared->update.info.lock() = UpdateInfo{"0.1.21"};
  UpdaterFactory factory = [&]() -> Result<std::shared_ptr<Updater>> {
    UpdaterConfig c = config();
    c.program = copy;
    return build_updater(c);
  };

  check_once(*shared, factory);

  // The info set above, as if from an earlier check, is cleared rather than left on show.
  EXPECT_FALSE(*shared->update.info.lock());
  EXPECT_FALSE(*shared->update.handle.lock());
  // An update is published, yet no server is asked: the layout is judged before any request.
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(json::parse_strict(shared->status_snapshot().serialize()).value()["update"].is_null());
  EXPECT_EQ(shell.events().size(), 0u);
  // Exactly one line, so the reason is logged once and nothing else is.
  ASSERT_EQ(applog::snapshot().size(), 1u);
  EXPECT_TRUE(logged(fmt::format("ravlen: update: not checked: this copy cannot update itself: {} is not installed "
                                 "as <folder>/versions/<version>/amber-pelican beside a link current",
                                 copy.string())));
}

}  // namespace
}  // namespace ravlen::update
