// The name rules of update archives.
#include <vector>

#include "update/archive.h"

namespace ravlen::update {
namespace {

constexpr size_t kMaxPath = 4095;
constexpr size_t kMaxComponent = 255;

// Keeps empty parts, which the callers judge: "a//b" gives "a", "" and "b", and an empty string
// gives one empty part. The views point into the argument.
std::vector<std::string_view> split(std::string_view s) {
  std::vector<std::string_view> out;
  size_t from = 0;
  for (;;) {
    size_t end = s.find('/', from);
    out.push_back(s.substr(from, end == std::string_view::npos ? std::string_view::npos : end - from));
    if (end == std::string_view::npos) return out;
    from = end + 1;
  }
}

}  // namespace

std::optional<std::string> normal_entry_name(std::string_view name) {
  if (name.empty() || name.size() > kMaxPath || name.front() == '/' || name.find('\0') != std::string_view::npos)
    return std::nullopt;
  if (name == "." || name == "./") return std::string();
  // Only one "./" is dropped, so "././a" still has a "." part and is refused below.
  if (name.starts_with("./")) name.remove_prefix(2);
  if (name.ends_with('/')) name.remove_suffix(1);
  // Reached by ".//", which loses both its ends.
  if (name.empty()) return std::nullopt;
  for (std::string_view part : split(name))
    if (part.empty() || part == "." || part == ".." || part.size() > kMaxComponent) return std::nullopt;
  return std::string(name);
}

bool link_stays_inside(std::string_view entry, std::string_view target) {
  if (target.empty() || target.size() > kMaxPath || target.front() == '/' ||
      target.find('\0') != std::string_view::npos)
    return false;
  // Depth of the folder that holds the link, below the top folder.
  long depth = static_cast<long>(split(entry).size()) - 1;
  // ".." after a name is refused even where the text would stay inside, as in "x/../c", because x
  // may itself be a link to elsewhere. For the entry "a/b/l", "../../c" takes the depth from 2 to
  // 0 and passes; one more ".." fails.
  bool climbing = true;
  for (std::string_view part : split(target)) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!climbing || --depth < 0) return false;
    } else {
      climbing = false;
    }
  }
  return true;
}

}  // namespace ravlen::update
