// The updater's readers and rules on their own: the manifest, the signed
// fields, archive entry names and link targets, the versioned layout, and
// the installed-size record with its folder measure.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "ravlen/applog.h"
#include "ravlen/files.h"
#include "test_support.h"
#include "update/archive.h"
#include "update/installed_size.h"
#include "update/layout.h"
#include "update/manifest.h"
#include "update/signature.h"

namespace ravlen::update {
namespace {

using testing::TempDir;

TEST(UpdateManifest, ReadsOnlyItsThreeKeysWithTheirTypes) {
  // "c2ln" is Base64 of "sig".
  auto offer = read_manifest(R"({"version":"0.1.21","url":"https://dl.example/a.tar.gz","signature":"c2ln"})");
  ASSERT_TRUE(offer.ok()) << offer.error().text();
  EXPECT_EQ(*offer, (UpdateOffer{"0.1.21", "https://dl.example/a.tar.gz", "sig"}));

  // Each body is paired with the text its error has to contain. The repeated `url` has an empty
  // text, so for it only the common prefix counts. 0.1.021 fails by its leading zero, and the last
  // body is a single byte over the limit.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {R"([])", "update manifest: not an object"},
      {R"({"version":"0.1.21","url":"u"})", "update manifest: missing `signature`"},
      {R"({"version":"0.1.21","url":"u","signature":"c2ln","notes":""})", "update manifest: unknown key `notes`"},
      {R"({"version":"0.1.21","url":"u","signature":"c2ln","url":"v"})", ""},
      {R"({"version":21,"url":"u","signature":"c2ln"})", "update manifest: `version`"},
      {R"({"version":"0.1.021","url":"u","signature":"c2ln"})", "update manifest: invalid version"},
      {R"({"version":"v0.1.21","url":"u","signature":"c2ln"})", "update manifest: invalid version"},
      {R"({"version":"0.1.21","url":"","signature":"c2ln"})", "update manifest: invalid url"},
      {R"({"version":"0.1.21","url":"https://a b","signature":"c2ln"})", "update manifest: invalid url"},
      {R"({"version":"0.1.21","url":"u","signature":"c2ln!"})", "update manifest: signature is not Base64"},
      {std::string(kMaxManifest + 1, ' '), "update manifest: larger than 64 KiB"},
  };
  for (const auto& [body, text] : refused) {
    // The cut keeps the oversized body out of the failure output.
    SCOPED_TRACE(body.substr(0, 80));
    auto r = read_manifest(body);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().text().starts_with("update manifest")) << r.error().text();
    EXPECT_NE(r.error().text().find(text), std::string::npos) << r.error().text();
  }
}

TEST(UpdateSignedFields, AreReadFromTheTrustedComment) {
  // Tabs and spaces both part the fields, and entries with other names, such as timestamp, or with
  // none, such as hashed, are passed over.
  auto f = read_signed_fields("timestamp:1700000000\tversion:0.1.21 target:linux-x86_64\tfile:a.tar.gz hashed");
  ASSERT_TRUE(f.ok()) << f.error().text();
  EXPECT_EQ(f->version, "0.1.21");
  EXPECT_EQ(f->target, "linux-x86_64");
  EXPECT_EQ(f->file, "a.tar.gz");
  EXPECT_EQ(read_signed_fields("version:1 version:2 target:t file:f").error().text(),
            "update signature: trusted comment repeats `version:`");
  EXPECT_EQ(read_signed_fields("timestamp:1 file:a.tar.gz").error().text(),
            "update signature: trusted comment lacks `version:`");
  // A field with nothing after its colon counts as absent.
  EXPECT_EQ(read_signed_fields("version:1 target: file:f").error().text(),
            "update signature: trusted comment lacks `target:`");

  // The file name is the last path part without query and fragment; a URL with no path gives an
  // empty name, not the host.
  EXPECT_EQ(url_file_name("https://dl.example/a/b/pkg.tar.gz?sig=1#x"), "pkg.tar.gz");
  EXPECT_EQ(url_file_name("https://dl.example/"), "");
  EXPECT_EQ(url_file_name("https://dl.example"), "");
}

TEST(UpdateArchiveNames, KeepRelativeNamesAndRefuseTheRest) {
  // An empty result and nullopt differ: "./" and "." stand for the archive's own root and are
  // accepted with an empty name, while an empty entry name is refused. One leading "./" and a
  // closing slash are dropped, but a dot or an empty part further in is refused. The explicit
  // length 3 keeps the NUL inside the string, and 255 characters pass where 256 do not.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"amber-pelican", "amber-pelican"},
      {"./lib/libx.so", "lib/libx.so"},
      {"lib/", "lib"},
      {"./", ""},
      {".", ""},
      {"/x", std::nullopt},
      {"../x", std::nullopt},
      {"a/../x", std::nullopt},
      {"a/./x", std::nullopt},
      {"a//x", std::nullopt},
      {"./../x", std::nullopt},
      {"", std::nullopt},
      {std::string("a\0b", 3), std::nullopt},
      {std::string(256, 'a'), std::nullopt},
      {std::string(255, 'a'), std::string(255, 'a')},
  };
  for (const auto& [name, expected] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(normal_entry_name(name), expected);
  }
}

TEST(UpdateArchiveNames, LinksMustStayInside) {
  // Targets count from the folder that holds the link. For a/b/c that is a/b, two deep, so ../../d
  // ends at d inside the root; for lib/x, one deep, ../.. climbs one level too far. Absolute and
  // empty targets are refused too.
  const std::vector<std::tuple<std::string, std::string, bool>> cases = {
      {"lib/libx.so", "libx.so.1", true},
      {"lib/libx.so", "../amber-pelican", true},
      {"a/b/c", "../../d", true},
      {"a/b/c", "./../x", true},
      {"current-lib", "lib", true},
      {"top", "..", false},
      {"lib/x", "../..", false},
      {"lib/x", "/usr/lib/x", false},
      {"lib/x", "sub/../../..", false},
      {"lib/x", "sub/../y", false},  // ".." after a name could pass through a link
      {"lib/x", "", false},
  };
  for (const auto& [entry, target, inside] : cases) {
    SCOPED_TRACE(entry + " -> " + target);
    EXPECT_EQ(link_stays_inside(entry, target), inside);
  }
}

TEST(UpdateLayout, IsFoundFromTheProgramsRealPath) {
  TempDir dir;
  fs::create_directories(dir / "versions/0.1.20");
  fs::create_directory_symlink("versions/0.1.20", dir / "current");
  // No program file has been made, so the match rests on the path and on the folders and link
  // around it.
  auto layout = find_layout(dir / "versions/0.1.20/amber-pelican");
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->root, dir.path());
  EXPECT_EQ(layout->running, "0.1.20");

  // Each path differs from the good one in a single part: program name, version spelling, parent
  // folder.
  EXPECT_FALSE(find_layout(dir / "versions/0.1.20/other-program"));
  EXPECT_FALSE(find_layout(dir / "versions/0.1.020/amber-pelican"));
  EXPECT_FALSE(find_layout(dir / "builds/0.1.20/amber-pelican"));
  // The path that matched above stops matching once "current" is gone.
  fs::remove(dir / "current");
  EXPECT_FALSE(find_layout(dir / "versions/0.1.20/amber-pelican"));
}

void write_bytes(const fs::path& p, size_t n) { std::ofstream(p, std::ios::binary) << std::string(n, 'x'); }

TEST(UpdateFolderSize, CountsFilesAndLinksButNeverWalksALink) {
  TempDir dir;
  fs::create_directories(dir / "a/b");
  write_bytes(dir / "top", 100);
  write_bytes(dir / "a/one", 1000);
  write_bytes(dir / "a/b/two", 20000);
  TempDir elsewhere;
  write_bytes(elsewhere / "big", 1'000'000);
  fs::create_directory_symlink(elsewhere.path(), dir / "a/linked");
  fs::create_symlink("one", dir / "a/one-link");
  // A link counts as the length of its target's text: the other folder's path, plus 3 for "one".
  // The 1,000,000 bytes behind the link stay out, and folders themselves add nothing.
  const uint64_t links = elsewhere.path().string().size() + 3;
  EXPECT_EQ(folder_size(dir.path()), 100u + 1000 + 20000 + links);
  EXPECT_EQ(folder_size(dir / "missing"), 0u);
  // A folder that cannot be listed counts 0 (unless the tests run as root).
  if (::geteuid() != 0) {
    fs::permissions(dir / "a/b", fs::perms::none);
    // Only the 20,000 bytes in the closed folder drop out; the rest of the walk goes on.
    EXPECT_EQ(folder_size(dir.path()), 100u + 1000 + links);
    fs::permissions(dir / "a/b", fs::perms::owner_all);
  }
  // A deep tree is walked without recursion.
  fs::path deep = dir / "deep";
  for (int i = 0; i < 300; ++i) deep /= "d";
  fs::create_directories(deep);
  write_bytes(deep / "f", 7);
  EXPECT_EQ(folder_size(dir / "deep"), 7u);
}

TEST(UpdateInstalledSize, IsWrittenInKibOnlyWhereTheRecordExists) {
  // 5,000,000,000,000 / 1024 is 4,882,812,500, more than 32 bits hold, so the result stays at the
  // largest 32-bit value. Smaller sizes are rounded down: 1,500 bytes give 1.
  EXPECT_EQ(installed_size_kib(5'000'000'000'000), 4294967295u);
  EXPECT_EQ(installed_size_kib(1'500), 1u);
  EXPECT_EQ(installed_size_kib(1'023), 0u);

  TempDir dir;
  const fs::path record = dir / "installed-size";
  // The log outlives a single call, so it is emptied here for the checks below to see only this
  // test's lines.
  applog::clear_for_tests();
  write_installed_size(record, 1'500);
  EXPECT_FALSE(fs::exists(record));
  EXPECT_TRUE(applog::snapshot().empty());

  std::ofstream(record) << "0\n";
  // Set outright, the mode does not depend on the umask, and the check below shows that rewriting
  // the record keeps it.
  fs::permissions(record,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  write_installed_size(record, 1'500);
  EXPECT_EQ(*files::read_file(record, 1 << 24), "1\n");
  ASSERT_EQ(applog::snapshot().size(), 1u);
  // The log speaks of MB, so 1,500 bytes show as 0 there but as 1 KiB in the record.
  EXPECT_TRUE(applog::snapshot()[0].ends_with(" ravlen: installed size updated: 0 MB"));
  EXPECT_EQ(fs::status(record).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  write_installed_size(record, 5'000'000'000'000);
  EXPECT_EQ(*files::read_file(record, 1 << 24), "4294967295\n");
}

TEST(UpdateInstalledSize, MeasuresTheRootWithEveryVersionAndTheModel) {
  TempDir root, model;
  fs::create_directories(root / "versions/0.1.19");
  fs::create_directories(root / "versions/0.1.20");
  fs::create_directory_symlink("versions/0.1.20", root / "current");
  write_bytes(root / "versions/0.1.19/amber-pelican", 300'000);
  write_bytes(root / "versions/0.1.20/amber-pelican", 400'000);
  write_bytes(model / "encoder.onnx", 2'000'000);
  std::ofstream(root / "installed-size") << "0\n";
  // The link adds 15 bytes and the old record 2, which makes 2,700,017 in all, or 2636 KiB rounded
  // down. Following "current" would count the 400,000 bytes of 0.1.20 twice.
  const uint64_t other = std::string("versions/0.1.20").size() + 2;  // the link and the record's own bytes
  refresh_installed_size(model.path(), root / "versions/0.1.20/amber-pelican");
  EXPECT_EQ(*files::read_file(root / "installed-size", 1 << 24),
            std::to_string((300'000 + 400'000 + 2'000'000 + other) / 1024) + "\n");

  // Outside the layout there is no record to write.
  TempDir loose;
  write_bytes(loose / "amber-pelican", 10);
  applog::clear_for_tests();
  refresh_installed_size(model.path(), loose / "amber-pelican");
  EXPECT_FALSE(fs::exists(loose / "installed-size"));
  EXPECT_TRUE(applog::snapshot().empty());
}

}  // namespace
}  // namespace ravlen::update
