#pragma once
// Test kit for updates: .tar.gz packages with any entries (written with
// libarchive), minisign keys and signatures made by Debian's minisign, a
// versioned install root, and a snapshot of a root (paths, link targets and
// the SHA-256 of every file) to show that a refusal left it as it was.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace ravlen::testing {

namespace fs = std::filesystem;

struct PackEntry {
  enum Kind { File, Dir, Link, HardLink, Fifo };
  Kind kind = File;
  std::string name;
  std::string data;  // a file's bytes, or the target of a link
  unsigned mode = 0644;
};

// Writes the entries, in order, as a gzip-compressed pax archive.
void write_tar_gz(const fs::path& file, const std::vector<PackEntry>& entries);

struct SigningKey {
  fs::path public_file;
  fs::path secret_file;
  // Base64 of the public key file, as the build setting holds it.
  std::string public_base64() const;
};

// A new key pair in `folder` (minisign -G, no password).
SigningKey make_key(const fs::path& folder, const std::string& name);

// The signature file's text for `file` (minisign -S; `legacy`: -l).
std::string sign(const SigningKey& key, const fs::path& file, const std::string& trusted_comment, bool legacy = false);

std::string base64(const std::string& bytes);

// <root>/versions/<running>/amber-pelican and lib/, the link "current", and
// the record "installed-size".
void make_install_root(const fs::path& root, const std::string& running);

// Every path below the root: "dir", "link -> target" or "file <mode> <sha256>".
std::map<std::string, std::string> snapshot(const fs::path& root);

// Runs a program (found on PATH) to completion; throws when it fails.
void run_or_throw(const std::vector<std::string>& argv);

}  // namespace ravlen::testing
