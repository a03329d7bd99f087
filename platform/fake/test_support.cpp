#include "test_support.h"

#include <cstdlib>
#include <cstring>

namespace ravlen::testing {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/ravlen-test-XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  // mkdtemp overwrites the X characters in place, hence the writable, null-terminated copy of the
  // template.
  if (!mkdtemp(buf.data())) std::abort();
  path_ = buf.data();
}

TempDir::~TempDir() {
  std::error_code ec;
  // Make everything writable again so that tests that revoke permissions clean up.
  for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    std::error_code e2;
    // The iterator opens a directory only when it is advanced, so restoring the owner's rights
    // here lets the next increment descend into it.
    if (it->is_directory(e2)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, e2);
  }
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

FakeFolders::FakeFolders(fs::path root)
    : config(root / "config" / platform::kProductFolder),
      data(root / "data" / platform::kProductFolder),
      state(root / "state" / platform::kProductFolder),
      profile(root / "home"),
      exe(root / "bin"),
      runtime(root / "run") {}

bool FakeSysInfo::random_bytes(std::span<uint8_t> out) const {
  if (random_fails) return false;
  static uint8_t counter = 0;
  // Predictable bytes: a fresh process gets 11, 84, 157, 230, then 47 (303 modulo 256). The
  // counter is shared by all instances and carries on between calls; as 73 is odd, values repeat
  // only after 256 bytes.
  for (auto& b : out) b = static_cast<uint8_t>(counter++ * 73 + 11);
  return true;
}

Result<std::optional<std::string>> FakeSecretStore::lookup(std::string_view name) {
  // Runs before the lock is taken, so the hook may block or call store(), and a change it makes to
  // `locked` affects this same lookup.
  if (on_lookup) on_lookup();
  std::lock_guard l(mutex_);
  if (unavailable) return Error("keyring lookup", Error("The name org.freedesktop.secrets was not provided"));
  if (locked) return Error("keyring lookup", Error("the keyring is locked"));
  auto it = secrets.find(name);
  // An unknown name is a success without a value, distinct from the errors above.
  if (it == secrets.end()) return std::optional<std::string>{};
  return std::optional<std::string>(it->second);
}

Status FakeSecretStore::store(std::string_view name, std::string_view secret) {
  std::lock_guard l(mutex_);
  if (unavailable) return Error("keyring store", Error("The name org.freedesktop.secrets was not provided"));
  if (locked) return Error("keyring store", Error("Cannot create an item in a locked collection"));
  secrets[std::string(name)] = std::string(secret);
  return {};
}

FakePlatform::FakePlatform()
    : folders(dir.path()), s1_(folders), s2_(sysinfo), s3_(secrets) {}

FakePlatform::~FakePlatform() = default;

}  // namespace ravlen::testing
