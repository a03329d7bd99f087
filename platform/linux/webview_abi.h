#pragma once
// The boundary between the shell and libravlen-webview.so, the module that
// holds every use of WebKitGTK. The shell loads the module when it builds its
// first window, so a program that lives in the tray alone never maps WebKit,
// JavaScriptCore or libsoup. Only C types cross: the module is a plain table
// of functions, all called on the GTK main thread.
#include <stddef.h>
#include <stdint.h>

typedef struct _GtkWidget GtkWidget;

extern "C" {

// Raised whenever a function's meaning or the table's layout changes.
#define RAVLEN_WEBVIEW_ABI 1u
// The module's one exported symbol: `const RavlenWebApi* ravlen_webview_api(void)`.
#define RAVLEN_WEBVIEW_ENTRY "ravlen_webview_api"
#define RAVLEN_WEBVIEW_MODULE "libravlen-webview.so"

typedef struct RavlenWebContext RavlenWebContext;  // the web context, one per shell
typedef struct RavlenWebRequest RavlenWebRequest;  // one request of our scheme
typedef struct RavlenWebReply RavlenWebReply;      // the pending answer to one page message

// The shell's side of a context.
typedef struct RavlenWebHost {
  void* data;
  // A request for `uri` of our scheme; answered with request_finish or
  // request_fail before the call returns.
  void (*serve)(void* data, const char* uri, RavlenWebRequest* request);
  // Whether a view may navigate to `uri` (new windows are always refused).
  int (*allow_navigation)(void* data, const char* uri);
} RavlenWebHost;

// A message from a view's page: `text` is NULL when the page posted something
// other than a string. The shell owns `reply` and ends it with reply_send.
typedef void (*RavlenWebMessage)(void* data, const char* text, RavlenWebReply* reply);

typedef struct RavlenWebApi {
  uint32_t abi;
  // A context serving `scheme` (secure) through `host`, which must outlive it.
  RavlenWebContext* (*context_new)(const char* scheme, const RavlenWebHost* host);
  void (*context_free)(RavlenWebContext* context);
  // A web view whose top frames matching `allow_pattern` get the page's
  // bridge script; its messages go to `on_message` with `data`. Floating
  // reference, as every new GTK widget.
  GtkWidget* (*view_new)(RavlenWebContext* context, const char* allow_pattern, RavlenWebMessage on_message,
                         void* data);
  // Ends the view's messages: no call reaches `data` after it.
  void (*view_detach)(GtkWidget* view);
  void (*view_load)(GtkWidget* view, const char* uri);
  // The address of the page shown (NULL when none); valid until the next load.
  const char* (*view_uri)(GtkWidget* view);
  // Runs `script` in the page; scripts of one view run in the order given.
  void (*view_run_script)(GtkWidget* view, const char* script, size_t size);
  // `headers` holds name, value pairs ended by NULL (Content-Type not among them).
  void (*request_finish)(RavlenWebRequest* request, int status, const char* content_type, const char* const* headers,
                         const void* body, size_t size);
  void (*request_fail)(RavlenWebRequest* request);
  // Answers the message with `text` (a string for the page) and frees `reply`.
  void (*reply_send)(RavlenWebReply* reply, const char* text);
} RavlenWebApi;

}  // extern "C"
