/*
 * Decides whether a window may use a page operation, and assembles the context that carries these
 * rules. A check asks the denied grants first, then the allowed ones, both through one match of
 * origin and window label. A configured version that does not parse is fatal.
 */
#include "shell/app_context.h"

#include <fnmatch.h>

#include "ravlen/fatal.h"

namespace ravlen {

namespace {

bool grant_matches(const AccessGrant& g, std::string_view label, bool local_origin) {
  if (g.local != local_origin) return false;
  // fnmatch needs a null-terminated text, which a string_view need not be. With flags 0, '*'
  // matches '/' too.
  std::string l(label);
  for (const std::string& p : g.window_patterns)
    if (fnmatch(p.c_str(), l.c_str(), 0) == 0) return true;
  return false;
}

bool any_grant(const std::map<std::string, std::vector<AccessGrant>, std::less<>>& map, std::string_view op,
               std::string_view label, bool local_origin) {
  auto it = map.find(op);
  if (it == map.end()) return false;
  for (const AccessGrant& g : it->second)
    if (grant_matches(g, label, local_origin)) return true;
  return false;
}

}  // namespace

AccessList AccessList::bridge_default() {
  AccessList list;
  list.allowed["event:listen"] = {AccessGrant{true, {"main"}}};
  return list;
}

bool AccessList::check(std::string_view operation, std::string_view window_label, bool local_origin) const {
  // A matching denial wins; an operation in neither map is refused.
  if (any_grant(denied, operation, window_label, local_origin)) return false;
  return any_grant(allowed, operation, window_label, local_origin);
}

namespace main {

AppContext build_app_context(const AssetTable& assets) {
  AppContext ctx;
  auto version = SemVer::parse(ctx.config.version);
  if (!version) fatal(fmt::format("invalid version in the configuration: {}", version.error().text()));
  ctx.identity.version = *version;
  ctx.assets = &assets;
  ctx.access = AccessList::bridge_default();
  return ctx;
}

}  // namespace main
}  // namespace ravlen
