#pragma once
// Connects the shell to the page: requests on the program's origin are
// answered from an asset table (with the security policy on HTML), and the
// shell's own page operations are gated by the access list.
#include <functional>
#include <string>

#include "shell/app_context.h"
#include "ravlen/platform/shell.h"

namespace ravlen::main {

using CommandHandler = std::function<void(const std::string& label, const std::string& name,
                                          const std::string& args_json, platform::InvokeReplyPtr reply)>;
// Told, on the main thread, that the window `label` was closed with its page.
// Closing destroys the page at once, so what the page sends as it goes (the
// cancel of a key recording it started) may never arrive: the host ends such
// work here instead.
using WindowClosedHandler = std::function<void(const std::string& label)>;

// The asset reply for a path: the entry's bytes, its type and, for a page,
// the "Content-Security-Policy" header.
platform::AssetReply asset_reply(const AssetTable& table, std::string_view path);

// Sets the shell's asset handler and bridge. The context must outlive the shell's use.
void attach_page(platform::Shell& shell, const AppContext& context, CommandHandler commands,
                 WindowClosedHandler window_closed = {});

}  // namespace ravlen::main
