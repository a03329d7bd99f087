/*
 * Answers questions about the machine: processor count, interface languages, random bytes, kernel
 * release and host name. Nothing is cached, so each call asks the system again; on failure it
 * returns a fallback, an empty string or false. The language list comes from environment
 * variables, each passed through locale_to_tag().
 */
#include "ravlen/platform/sysinfo.h"

#include <sys/random.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "os.h"

namespace ravlen::platform::os {

unsigned LinuxSysInfo::cpu_count() const {
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  // sysconf gives -1 on failure and hardware_concurrency may give 0, hence the floor of 1 below.
  if (n < 1) n = static_cast<long>(std::thread::hardware_concurrency());
  return n < 1 ? 1u : static_cast<unsigned>(n);
}

std::string locale_to_tag(std::string_view value) {
  // "ru_RU.UTF-8@euro" -> "ru-RU"; "C" and "POSIX" decide nothing.
  std::string_view v = value;
  // Cut before comparing, so that "C.UTF-8" counts as "C".
  v = v.substr(0, v.find_first_of(".@"));
  if (v.empty() || v == "C" || v == "POSIX") return {};
  std::string tag(v);
  for (char& c : tag)
    if (c == '_') c = '-';
  return tag;
}

// LANGUAGE "de:en" with LANG "en_US.UTF-8" gives de, en, en-US; duplicates stay.
std::vector<std::string> languages_from_env(const char* language, const char* lc_all, const char* lc_messages,
                                            const char* lang) {
  std::vector<std::string> out;
  auto add = [&](std::string_view v) {
    std::string tag = locale_to_tag(v);
    if (!tag.empty()) out.push_back(std::move(tag));
  };
  if (language && *language) {
    std::string_view list(language);
    while (!list.empty()) {
      size_t colon = list.find(':');
      add(list.substr(0, colon));
      if (colon == std::string_view::npos) break;
      list.remove_prefix(colon + 1);
    }
  }
  // The locale that decides the messages: the first of these that is set.
  for (const char* v : {lc_all, lc_messages, lang}) {
    if (v && *v) {
      // A value of "C" adds nothing but still ends the search.
      add(v);
      break;
    }
  }
  return out;
}

std::vector<std::string> LinuxSysInfo::preferred_ui_languages() const {
  return languages_from_env(std::getenv("LANGUAGE"), std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"),
                            std::getenv("LANG"));
}

bool LinuxSysInfo::random_bytes(std::span<uint8_t> out) const {
  size_t got = 0;
  while (got < out.size()) {
    // getrandom may return fewer bytes than asked, so the loop goes on from there.
    ssize_t n = getrandom(out.data() + got, out.size() - got, 0);
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

std::string LinuxSysInfo::os_release() const {
  struct utsname u;
  if (uname(&u) != 0) return {};
  return u.release;
}

std::string LinuxSysInfo::host_name() const {
  // The last byte stays zero, so the name is always terminated.
  char buf[256] = {};
  if (gethostname(buf, sizeof buf - 1) != 0) return {};
  return buf;
}

}  // namespace ravlen::platform::os
