/*
 * Builds what the update tests need on disk and reads the outcome back. Archives are written
 * in-process through libarchive, while keys and signatures come from running minisign, so that
 * program has to be on PATH. make_key comes before sign, which needs its secret file, and an
 * archive has to be written in full before it is signed.
 */
#include "update_packages.h"

#include <archive.h>
#include <archive_entry.h>
#include <openssl/evp.h>
#include <sodium.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "daemons.h"

namespace ravlen::testing {
namespace {

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string sha256_hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // SHA-256 gives 32 bytes, so the result has 64 digits; %02x keeps the leading zero, as in 0a for
  // 10.
  EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
  std::string out;
  char hex[3];
  for (unsigned i = 0; i < len; ++i) {
    std::snprintf(hex, sizeof hex, "%02x", digest[i]);
    out += hex;
  }
  return out;
}

}  // namespace

void run_or_throw(const std::vector<std::string>& argv) {
  auto rc = run_command(argv);
  if (!rc || *rc != 0) throw std::runtime_error("command failed: " + argv.at(0));
}

void write_tar_gz(const fs::path& file, const std::vector<PackEntry>& entries) {
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  if (archive_write_open_filename(a, file.c_str()) != ARCHIVE_OK) throw std::runtime_error("open " + file.string());
  for (const PackEntry& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    archive_entry_set_perm(entry, e.mode);
    switch (e.kind) {
      case PackEntry::File:
        archive_entry_set_filetype(entry, AE_IFREG);
        // The tar header holds the size and comes before the data, so the size has to be set by
        // now.
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.data.size()));
        break;
      case PackEntry::Dir:
        archive_entry_set_filetype(entry, AE_IFDIR);
        break;
      case PackEntry::Link:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, e.data.c_str());
        break;
      case PackEntry::HardLink:
        // libarchive has no file type for hard links: a regular entry becomes one through its
        // hardlink field, and carries no bytes of its own.
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, e.data.c_str());
        archive_entry_set_size(entry, 0);
        break;
      case PackEntry::Fifo:
        archive_entry_set_filetype(entry, AE_IFIFO);
        break;
    }
    // A mere warning from libarchive also throws, since it is not ARCHIVE_OK.
    if (archive_write_header(a, entry) != ARCHIVE_OK) throw std::runtime_error(archive_error_string(a));
    if (e.kind == PackEntry::File && !e.data.empty() &&
        archive_write_data(a, e.data.data(), e.data.size()) != static_cast<la_ssize_t>(e.data.size()))
      throw std::runtime_error(archive_error_string(a));
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
}

std::string SigningKey::public_base64() const { return base64(read_all(public_file)); }

SigningKey make_key(const fs::path& folder, const std::string& name) {
  SigningKey key{folder / (name + ".pub"), folder / (name + ".key")};
  // -f replaces an existing pair of that name; -W leaves the secret key without a password, so
  // sign runs with no prompt.
  run_or_throw({"minisign", "-G", "-f", "-W", "-p", key.public_file, "-s", key.secret_file});
  return key;
}

std::string sign(const SigningKey& key, const fs::path& file, const std::string& trusted_comment, bool legacy) {
  fs::path sig = file.string() + ".minisig";
  std::vector<std::string> argv{"minisign", "-S", "-s", key.secret_file, "-m", file, "-x", sig, "-t", trusted_comment};
  if (legacy) argv.push_back("-l");
  run_or_throw(argv);
  return read_all(sig);
}

std::string base64(const std::string& bytes) {
  // The macro counts the closing NUL: for the 3 bytes of "sig" it gives 5, of which the 4
  // characters "c2ln" are returned.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the closing NUL
  return out;
}

void make_install_root(const fs::path& root, const std::string& running) {
  fs::path version = root / "versions" / running;
  fs::create_directories(version / "lib");
  std::ofstream(version / "amber-pelican") << "#!/bin/sh\necho " << running << "\n";
  fs::permissions(version / "amber-pelican", fs::perms::owner_exec, fs::perm_options::add);
  std::ofstream(version / "lib/libexample.so.1") << "library " << running;
  fs::create_symlink("libexample.so.1", version / "lib/libexample.so");
  // Both links have relative targets, so the root can be moved as a whole. A second call on the
  // same root throws here or earlier, because the link exists.
  fs::create_directory_symlink("versions/" + running, root / "current");
  std::ofstream(root / "installed-size") << "100\n";
}

std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  // The iterator does not enter linked folders, so what lies behind "current" is listed only under
  // "versions".
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    std::string rel = it->path().lexically_relative(root).string();
    struct stat st;
    ::lstat(it->path().c_str(), &st);
    // lstat described the link itself, not its target. A file's mode is printed in decimal, so
    // 0644 reads 420; folder modes are left out.
    if (S_ISLNK(st.st_mode))
      out[rel] = "link -> " + fs::read_symlink(it->path()).string();
    else if (S_ISDIR(st.st_mode))
      out[rel] = "dir";
    else
      out[rel] = "file " + std::to_string(st.st_mode & 07777) + " " + sha256_hex(read_all(it->path()));
  }
  return out;
}

}  // namespace ravlen::testing
