/*
 * Parses, prints and orders version numbers, and hands out the settings compiled in through
 * macros. Parsing takes the optional parts off the end of the text first and then demands exactly
 * three numbers. Ordering compares the numbers, then the pre-release part, and leaves the build
 * part out. The update settings are built afresh on each call and gathered into the JSON section
 * for the updater.
 */
#include "shell/app_config.h"

#include <charconv>

#include "app_config_build.h"

namespace ravlen {

namespace {

// A numeric identifier: digits, no leading zero unless it is "0".
bool read_number(std::string_view s, uint64_t& out) {
  if (s.empty() || (s.size() > 1 && s[0] == '0')) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  // The whole text must be used up, so "1x" fails, and so does a number too large for 64 bits.
  return ec == std::errc() && p == s.data() + s.size();
}

bool all_digits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

bool valid_identifiers(std::string_view s) {
  if (s.empty()) return false;
  size_t from = 0;
  while (true) {
    size_t end = s.find('.', from);
    std::string_view id = s.substr(from, end == std::string_view::npos ? std::string_view::npos : end - from);
    // An empty identifier is refused, which covers "a..b" and a dot at either end.
    if (id.empty() || id.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-") !=
                          std::string_view::npos)
      return false;
    if (end == std::string_view::npos) return true;
    from = end + 1;
  }
}

// The parts are views into s, so s must outlive them. There is always at least one part: "" gives
// one empty part, and "1.2." gives three with the last empty.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> out;
  size_t from = 0;
  while (true) {
    size_t end = s.find('.', from);
    out.push_back(s.substr(from, end == std::string_view::npos ? std::string_view::npos : end - from));
    if (end == std::string_view::npos) return out;
    from = end + 1;
  }
}

}  // namespace

Result<SemVer> SemVer::parse(std::string_view text) {
  SemVer v;
  std::string_view core = text;
  // The build part goes first because it may hold a dash itself. "1.2.3-rc-1+b7" gives build "b7",
  // then pre-release "rc-1" split at the first dash, and leaves "1.2.3".
  if (size_t plus = core.find('+'); plus != std::string_view::npos) {
    v.build = std::string(core.substr(plus + 1));
    if (!valid_identifiers(v.build)) return errorf("invalid version `{}`", text);
    core = core.substr(0, plus);
  }
  if (size_t dash = core.find('-'); dash != std::string_view::npos) {
    v.pre_release = std::string(core.substr(dash + 1));
    if (!valid_identifiers(v.pre_release)) return errorf("invalid version `{}`", text);
    core = core.substr(0, dash);
  }
  auto parts = split_dots(core);
  // Each part must pass read_number, so "1.2", "v1.2.3" and "1.02.3" are all refused.
  if (parts.size() != 3 || !read_number(parts[0], v.major) || !read_number(parts[1], v.minor) ||
      !read_number(parts[2], v.patch))
    return errorf("invalid version `{}`", text);
  return v;
}

std::string SemVer::to_string() const {
  std::string s = fmt::format("{}.{}.{}", major, minor, patch);
  if (!pre_release.empty()) s += "-" + pre_release;
  if (!build.empty()) s += "+" + build;
  return s;
}

// Equality is defined through this operator, so versions that differ only in their build part
// compare equal.
std::strong_ordering SemVer::operator<=>(const SemVer& o) const {
  if (auto c = std::tie(major, minor, patch) <=> std::tie(o.major, o.minor, o.patch); c != 0) return c;
  // A version with a pre-release part comes before the same version without one.
  if (pre_release.empty() || o.pre_release.empty()) return pre_release.empty() <=> o.pre_release.empty();
  auto a = split_dots(pre_release), b = split_dots(o.pre_release);
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    bool na = all_digits(a[i]), nb = all_digits(b[i]);
    if (na && nb) {
      // Digits are compared by length and then as text, which puts "9" before "10" and cannot
      // overflow however long they are.
      if (a[i].size() != b[i].size()) return a[i].size() <=> b[i].size();
      if (auto c = a[i].compare(b[i]) <=> 0; c != 0) return c;
    } else if (na != nb) {
      // A numeric identifier comes before one with letters: 1.0.0-1 is older than 1.0.0-beta.
      return na ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (auto c = a[i].compare(b[i]) <=> 0; c != 0) {
      return c;
    }
  }
  // With all shared identifiers equal, the longer list is newer: "rc" comes before "rc.1".
  return a.size() <=> b.size();
}

namespace app_config {

std::vector<std::string> update_endpoints() {
  std::vector<std::string> out;
  std::string_view list = RAVLEN_UPDATE_ENDPOINTS;
  size_t from = 0;
  while (from < list.size()) {
    size_t end = list.find(';', from);
    std::string_view one = list.substr(from, end == std::string_view::npos ? std::string_view::npos : end - from);
    // Empty pieces are skipped, so ";a;;b;" gives "a" and "b" in that order.
    if (!one.empty()) out.emplace_back(one);
    if (end == std::string_view::npos) break;
    from = end + 1;
  }
  return out;
}

std::string update_pubkey() { return RAVLEN_UPDATE_PUBKEY; }

std::string build_id() { return RAVLEN_BUILD_ID; }

json::Json plugin_settings() {
  json::Json updater = json::Json::object();
  updater["endpoints"] = update_endpoints();
  updater["pubkey"] = update_pubkey();
  updater["windows"] = json::Json{{"installMode", "passive"}};
  json::Json plugins = json::Json::object();
  plugins["updater"] = std::move(updater);
  return plugins;
}

}  // namespace app_config
}  // namespace ravlen
