/*
 * Hands the shell its callbacks: one turns a request path into an asset reply, one asks the access
 * list, and the handlers for commands and closed windows are passed on by move.
 */
#include "shell/page_host.h"

namespace ravlen::main {

platform::AssetReply asset_reply(const AssetTable& table, std::string_view path) {
  assets::AssetResponse r = assets::serve_asset_request(table, path);
  platform::AssetReply reply{r.status, r.content_type, {}, std::move(r.body)};
  if (r.content_security_policy) reply.headers.emplace_back("Content-Security-Policy", *r.content_security_policy);
  return reply;
}

void attach_page(platform::Shell& shell, const AppContext& context, CommandHandler commands,
                 WindowClosedHandler window_closed) {
  // The lambdas below keep bare pointers to the table and the access list, not copies. The table
  // pointer is dereferenced at each request, so it must not be null by then.
  const AssetTable* table = context.assets;
  shell.set_asset_handler([table](std::string_view path) { return asset_reply(*table, path); });
  const AccessList* access = &context.access;
  shell.set_bridge(platform::PageBridge{
      std::move(commands),
      [access](std::string_view operation, std::string_view label) {
        // The shell only talks to pages of the program's own origin.
        return access->check(operation, label, true);
      },
      std::move(window_closed),
  });
}

}  // namespace ravlen::main
