// libravlen-webview.so: the shell's web views on WebKitGTK 4.1, behind the
// table of webview_abi.h. Everything here runs on the GTK main thread.
#include <webkit2/webkit2.h>

#include "webview_abi.h"

struct RavlenWebContext {
  WebKitWebContext* context;
  const RavlenWebHost* host;
};

struct RavlenWebReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
};

namespace {

constexpr const char* kHandler = "ravlen";

// The page interface, run in every page of our origin (top frame) before the
// page's own scripts. Replies come back as {"ok": result} or {"err": value}.
constexpr const char* kBridgeScript = R"JS((function () {
  'use strict';
  if (window.ravlen) return;
  const handler = window.webkit.messageHandlers.ravlen;
  const listeners = new Map();
  function call(message) {
    return handler.postMessage(JSON.stringify(message)).then(function (text) {
      const reply = JSON.parse(text);
      if (Object.prototype.hasOwnProperty.call(reply, 'ok')) return reply.ok;
      throw reply.err;
    });
  }
  const api = {
    invoke: function (name, args) {
      return call({ kind: 'invoke', name: String(name), args: args === undefined ? {} : args });
    },
    listen: function (event, fn) {
      event = String(event);
      return call({ kind: 'listen', event: event }).then(function () {
        if (!listeners.has(event)) listeners.set(event, []);
        listeners.get(event).push(fn);
        return function () {
          const list = listeners.get(event) || [];
          const at = list.indexOf(fn);
          if (at >= 0) list.splice(at, 1);
        };
      });
    },
  };
  Object.defineProperty(window, '__ravlenDeliver', {
    value: function (event, payload) {
      for (const fn of (listeners.get(event) || []).slice()) {
        try { fn(payload); } catch (e) { console.error(e); }
      }
    },
  });
  Object.defineProperty(window, 'ravlen', { value: Object.freeze(api) });
})();)JS";

struct MessageTarget {
  RavlenWebMessage on_message;
  void* data;
};

WebKitWebView* as_view(GtkWidget* widget) { return WEBKIT_WEB_VIEW(widget); }

// The answer is built in the JavaScript context the message arrived in (the
// one WebKit keeps for script messages), held by the reply until it is sent.
// A fresh context per answer starts and tears down a whole JavaScriptCore VM
// on the main thread next to WebKit's own, and under load that corrupted
// JavaScriptCore's string tables: the process crashed later inside WebKit
// (VM teardown, string interning).
gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) {
  auto* target = static_cast<MessageTarget*>(data);
  auto* pending = new RavlenWebReply{webkit_script_message_reply_ref(reply),
                                     JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))};
  if (!jsc_value_is_string(value)) {
    target->on_message(target->data, nullptr, pending);
    return TRUE;
  }
  char* text = jsc_value_to_string(value);
  target->on_message(target->data, text ? text : "", pending);
  g_free(text);
  return TRUE;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  const auto* host = static_cast<const RavlenWebHost*>(data);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (uri && host->allow_navigation(host->data, uri))
        webkit_policy_decision_use(decision);
      else
        webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    default:
      return FALSE;
  }
}

gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  webkit_permission_request_deny(request);
  return TRUE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto* host = static_cast<const RavlenWebHost*>(data);
  host->serve(host->data, webkit_uri_scheme_request_get_uri(request), reinterpret_cast<RavlenWebRequest*>(request));
}

RavlenWebContext* context_new(const char* scheme, const RavlenWebHost* host) {
  // The page is built into the program and keeps nothing: an ephemeral context
  // stores no web data (HSTS list, storage salt, media keys, caches) on disk,
  // so the web view adds no folder beside the program's own.
  auto* out = new RavlenWebContext{webkit_web_context_new_ephemeral(), host};
  webkit_web_context_register_uri_scheme(out->context, scheme, on_scheme_request, const_cast<RavlenWebHost*>(host),
                                         nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(out->context), scheme);
  return out;
}

void context_free(RavlenWebContext* context) {
  if (!context) return;
  g_object_unref(context->context);
  delete context;
}

GtkWidget* view_new(RavlenWebContext* context, const char* allow_pattern, RavlenWebMessage on_message, void* data) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const gchar* allow_list[] = {allow_pattern, nullptr};
  WebKitUserScript* script = webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  // The target lives as long as the content manager's signal handler.
  auto* target = new MessageTarget{on_message, data};
  g_signal_connect_data(
      content, "script-message-with-reply-received::ravlen", G_CALLBACK(on_script_message), target,
      [](gpointer p, GClosure*) { delete static_cast<MessageTarget*>(p); }, GConnectFlags(0));
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandler, nullptr);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context->context,
                                            "user-content-manager", content, "settings", settings, nullptr));
  g_object_unref(content);
  g_object_unref(settings);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), const_cast<RavlenWebHost*>(context->host));
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
  return view;
}

void view_detach(GtkWidget* view) {
  // A view has its own content manager with one message handler; its target
  // is freed with it.
  g_signal_handlers_disconnect_matched(webkit_web_view_get_user_content_manager(as_view(view)), G_SIGNAL_MATCH_FUNC,
                                       0, 0, nullptr, reinterpret_cast<gpointer>(on_script_message), nullptr);
}

void view_load(GtkWidget* view, const char* uri) { webkit_web_view_load_uri(as_view(view), uri); }

const char* view_uri(GtkWidget* view) { return webkit_web_view_get_uri(as_view(view)); }

void view_run_script(GtkWidget* view, const char* script, size_t size) {
  webkit_web_view_evaluate_javascript(as_view(view), script, static_cast<gssize>(size), nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

void request_finish(RavlenWebRequest* handle, int status, const char* content_type, const char* const* headers,
                    const void* body, size_t size) {
  auto* request = reinterpret_cast<WebKitURISchemeRequest*>(handle);
  GBytes* bytes = g_bytes_new(body, size);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, content_type);
  // Once headers are set the content type must be among them too.
  SoupMessageHeaders* all = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(all, "Content-Type", content_type);
  for (const char* const* h = headers; h && h[0] && h[1]; h += 2) soup_message_headers_append(all, h[0], h[1]);
  webkit_uri_scheme_response_set_http_headers(response, all);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void request_fail(RavlenWebRequest* handle) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
  webkit_uri_scheme_request_finish_error(reinterpret_cast<WebKitURISchemeRequest*>(handle), error);
  g_error_free(error);
}

void reply_send(RavlenWebReply* reply, const char* text) {
  JSCValue* value = jsc_value_new_string(reply->context, text);
  webkit_script_message_reply_return_value(reply->reply, value);
  g_object_unref(value);
  g_object_unref(reply->context);
  webkit_script_message_reply_unref(reply->reply);
  delete reply;
}

constexpr RavlenWebApi kApi = {
    RAVLEN_WEBVIEW_ABI, context_new,     context_free,   view_new,     view_detach, view_load,
    view_uri,           view_run_script, request_finish, request_fail, reply_send,
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const RavlenWebApi* ravlen_webview_api(void) { return &kApi; }
