// minisign keys and signatures made by Debian's minisign, read and checked
// with libsodium; malformed texts are refused with a signature error.
#include "ravlen/minisign.h"

#include <gtest/gtest.h>

#include <fstream>

#include "daemons.h"
#include "ravlen/files.h"
#include "test_support.h"

namespace ravlen::minisign {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

// The signature stays unparsed text here, so that tests can take it apart or damage it before
// parsing.
struct Signed {
  PublicKey key;
  std::string signature;
  Digest digest;
};

// The key pair is made on the first call for a directory and reused later, so two calls with the
// same `dir` sign with one key. The content and signature files are written again on each call.
Signed sign_with_minisign(const TempDir& dir, const std::string& content, const std::string& trusted,
                          bool legacy = false) {
  std::ofstream(dir / "file") << content;
  // ASSERT_TRUE can only be used in a function that returns void, and the enclosing function
  // returns a value, hence the lambda.
  auto run = [](const std::vector<std::string>& argv) {
    auto rc = testing::run_command(argv);
    ASSERT_TRUE(rc.ok() && *rc == 0) << argv[1];
  };
  if (!fs::exists(dir / "k.pub")) run({"minisign", "-G", "-W", "-p", dir / "k.pub", "-s", dir / "k.key"});
  std::vector<std::string> argv{"minisign",   "-S", "-s",        dir / "k.key", "-m",
                                dir / "file", "-x", dir / "sig", "-t",          trusted};
  if (legacy) argv.push_back("-l");
  run(argv);
  // The digest is computed the same way for a legacy signature, so the legacy test reaches
  // verify() with a complete set of inputs.
  Prehash hash;
  hash.update(content);
  return {*parse_public_key(*files::read_file(dir / "k.pub", 1 << 24)), *files::read_file(dir / "sig", 1 << 24), hash.finish()};
}

TEST(Minisign, AcceptsAPrehashedSignatureAndRefusesEveryChange) {
  TempDir dir;
  Signed s = sign_with_minisign(dir, "package bytes", "version:0.1.21 target:linux-x86_64");
  auto sig = parse_signature(s.signature);
  ASSERT_TRUE(sig.ok()) << sig.error().text();
  EXPECT_EQ(sig->algorithm, "ED");
  EXPECT_EQ(sig->trusted_comment, "version:0.1.21 target:linux-x86_64");
  EXPECT_TRUE(verify(s.key, *sig, s.digest).ok());

  Digest other = s.digest;
  // One flipped bit in the digest is enough to fail the signature over the package.
  other[0] ^= 1;
  EXPECT_EQ(verify(s.key, *sig, other).error().text(), "update signature: signature does not match the package");
  Signature changed = *sig;
  changed.trusted_comment = "version:9.9.9 target:linux-x86_64";
  EXPECT_EQ(verify(s.key, changed, s.digest).error().text(),
            "update signature: trusted comment does not match its signature");
  // Only the id differs and the key bytes stay right, so this refusal comes from comparing ids and
  // not from the signature arithmetic.
  PublicKey stranger = s.key;
  stranger.key_id[3] ^= 1;
  EXPECT_EQ(verify(stranger, *sig, s.digest).error().text(), "update signature: signature made with another key");

  Signed legacy = sign_with_minisign(dir, "package bytes", "x", true);
  EXPECT_EQ(verify(legacy.key, *parse_signature(legacy.signature), legacy.digest).error().text(),
            "update signature: legacy (not prehashed) signature refused");
}

TEST(Minisign, ReadsKeysInBothFormsAndRefusesMalformedTexts) {
  TempDir dir;
  Signed s = sign_with_minisign(dir, "x", "t");
  std::string key_file = *files::read_file(dir / "k.pub", 1 << 24);
  // Drops the comment line and the final newline, leaving the bare base64 line as the second
  // accepted form.
  std::string key_line = key_file.substr(key_file.find('\n') + 1);
  key_line.pop_back();
  auto from_line = parse_public_key(key_line);
  ASSERT_TRUE(from_line.ok());
  EXPECT_EQ(from_line->key, s.key.key);

  // The four lines are the untrusted comment, the signature, the trusted comment and the signature
  // that covers that comment.
  std::string lines[4];
  size_t from = 0;
  for (auto& line : lines) {
    size_t end = s.signature.find('\n', from);
    line = s.signature.substr(from, end - from);
    from = end + 1;
  }
  // In order: no text, last line missing, first two lines swapped, four base64 characters cut from
  // the signature (three bytes fewer, still whole groups), a stray character at the end, a fifth
  // line, and one character over the size limit.
  const std::vector<std::string> malformed = {
      "",
      lines[0] + "\n" + lines[1] + "\n" + lines[2] + "\n",
      lines[1] + "\n" + lines[0] + "\n" + lines[2] + "\n" + lines[3] + "\n",
      lines[0] + "\n" + lines[1].substr(4) + "\n" + lines[2] + "\n" + lines[3] + "\n",
      lines[0] + "\n" + lines[1] + "\n" + lines[2] + "\n" + lines[3] + "x\n",
      lines[0] + "\n" + lines[1] + "\n" + lines[2] + "\n" + lines[3] + "\nextra\n",
      std::string(kMaxSignatureText + 1, 'a'),
  };
  for (const std::string& text : malformed) {
    auto r = parse_signature(text);
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_TRUE(r.error().text().starts_with("update signature: ")) << r.error().text();
  }
  // Windows line ends are read too.
  std::string crlf = lines[0] + "\r\n" + lines[1] + "\r\n" + lines[2] + "\r\n" + lines[3] + "\r\n";
  EXPECT_TRUE(parse_signature(crlf).ok());
  // Four base64 characters with one pad hold two bytes, far too few for a key.
  EXPECT_FALSE(parse_public_key("untrusted comment: x\nRWQ=\n").ok());
  EXPECT_FALSE(parse_public_key_base64("not base64").ok());
  // The second argument bounds the decoded size: two bytes fit a limit of 2 but not of 1. Text
  // without its padding is refused even with room to spare.
  EXPECT_EQ(*decode_base64("aGk=", 2), "hi");
  EXPECT_FALSE(decode_base64("aGk=", 1).ok());
  EXPECT_FALSE(decode_base64("aGk", 8).ok());
}

}  // namespace
}  // namespace ravlen::minisign
