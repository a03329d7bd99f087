// The whole update on a real install root: a program standing in the
// versioned layout checks the loopback update server, installs the signed
// package and execs the new version in its own place, with its arguments.
#include <gtest/gtest.h>

#include <fstream>

#include "daemons.h"
#include "fake_https.h"
#include "ravlen/files.h"
#include "ravlen/json.h"
#include "update_packages.h"

namespace ravlen::testing {
namespace {

// Prepares a certificate, signing key, package and install root in two temporary directories,
// starts the old program through the current link, then judges the outcome from outside the
// process. The evidence is the exit status, the record left by the new version's stub, the state
// of the install root and the log. Order matters: the package is signed before the manifest
// carries its signature, and the server is up before the manifest carries its address.
TEST(UpdateRestart, TheNewVersionRunsInPlaceOfTheOldWithTheSameArguments) {
  TempDir work, root;
  TestCa ca;
  ca.write_cert(work / "ca.pem");
  SigningKey key = make_key(work.path(), "release");

  // Version 0.1.20 is this helper; 0.1.21 is a stub that records how it was started.
  make_install_root(root.path(), "0.1.20");
  fs::copy_file(RAVLEN_UPDATE_HELPER, root / "versions/0.1.20/amber-pelican", fs::copy_options::overwrite_existing);
  // A --version call exits before the record is touched, so only a real start writes it: the
  // version, then one argument per line.
  const std::string stub =
      "#!/bin/sh\n[ \"$1\" = --version ] && { echo 0.1.21; exit 0; }\n"
      "{ echo 0.1.21; for a in \"$@\"; do echo \"$a\"; done; } >\"$UPDATE_TEST_RECORD\"\n";
  const std::string name = "amber-pelican-0.1.21-linux-x86_64.tar.gz";
  write_tar_gz(work / name, {{PackEntry::File, "amber-pelican", stub, 0755},
                             {PackEntry::File, "lib/libexample.so.1", "library 0.1.21"}});
  std::string sig = sign(key, work / name, "version:0.1.21 target:linux-x86_64 file:" + name);
  std::string package = *files::read_file(work / name, 1 << 24);
  // Declared ahead of the server, whose handler captures it by reference; filled once the origin
  // for the package URL is known.
  std::string manifest;
  FakeHttpsServer server(ca.server_identity("IP:127.0.0.1"), [&](const RecordedRequest& r) {
    if (r.target == "/updates/desktop/linux-x86_64.json") return Reply{200, manifest};
    if (r.target == "/pkg/" + name) return Reply{200, package};
    return Reply{404};
  });
  manifest = json::dump(
      json::Json{{"version", "0.1.21"}, {"url", server.origin() + "/pkg/" + name}, {"signature", base64(sig)}});
  const auto old_version = snapshot(root / "versions/0.1.20");

  // The endpoint's placeholders must become linux and x86_64 to match the manifest path served
  // above.
  auto child = ChildProcess::start(
      {.argv = {(root / "current/amber-pelican").string(), "--autostart", "two words"},
       .env = {{"UPDATE_TEST_ENDPOINT", server.origin() + "/updates/desktop/{{target}}-{{arch}}.json"},
               {"UPDATE_TEST_PUBKEY", key.public_base64()},
               {"UPDATE_TEST_CA", (work / "ca.pem").string()},
               {"UPDATE_TEST_RECORD", (work / "started.txt").string()}},
       .output = work / "helper.log"});
  ASSERT_TRUE(child.ok()) << child.error().text();
  auto status = child->wait(std::chrono::seconds(120));
  // exec keeps the process id, so this is the stub's status; a helper that carried on would give
  // 3.
  ASSERT_EQ(status, 0) << *files::read_file(work / "helper.log", 1 << 24);

  EXPECT_EQ(*files::read_file(work / "started.txt", 1 << 24), "0.1.21\n--autostart\ntwo words\n");
  EXPECT_EQ(fs::read_symlink(root / "current"), "versions/0.1.21");
  EXPECT_EQ(snapshot(root / "versions/0.1.20"), old_version);
  std::string log = *files::read_file(work / "helper.log", 1 << 24);
  EXPECT_NE(log.find("ravlen: update 0.1.21 available"), std::string::npos) << log;
  EXPECT_NE(log.find("ravlen: update 0.1.21 installed, restarting"), std::string::npos) << log;
}

}  // namespace
}  // namespace ravlen::testing
