// A small GTK window for the desktop tests: a plain entry and a password
// entry. It answers one line per request line on standard input:
//   (start)            -> "ready"
//   focus plain|password -> "focused <name>" once the window is active and the
//                         entry has the keyboard focus, or "not-focused"
//   text plain|password  -> "text <content>"
//   copy-text <text>     -> puts the text on the clipboard, "copied"
//   copy-image           -> puts a 64x48 image on the clipboard, "copied"
//   clip-text            -> "clip <text>" or "clip-none" (the clipboard's text)
//   show-list            -> a second window with a list of 2,000 rows becomes
//                         the active one with nothing focused in it:
//                         "list-active", or "not-active"
#include <gtk/gtk.h>

#include <cstdio>
#include <string>

namespace {

// Shared by the request handler and the timer callbacks. They need no lock, because all of them
// run on the GTK main loop's thread.
GtkWidget* g_window;
GtkWidget* g_plain;
GtkWidget* g_password;
GtkWidget* g_list_window;

constexpr int kListRows = 2000;

void answer(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  // Standard output is fully buffered when it is a pipe, so without the flush the other side would
  // wait for an answer still held here.
  std::fflush(stdout);
}

// Any name other than \"password\" selects the plain entry.
GtkWidget* entry(const std::string& name) { return name == "password" ? g_password : g_plain; }

// State of one pending focus request. It is allocated by handle and deleted by check_focus
// together with its last answer.
struct FocusWait {
  GtkWidget* entry;
  std::string name;
  int ticks;
};

// Runs every 20 ms until the window is active and the entry has the focus, or the ticks run out.
// Each path that answers also deletes the state and removes the timer, so a request gets exactly
// one answer.
gboolean check_focus(gpointer data) {
  auto* w = static_cast<FocusWait*>(data);
  if (gtk_window_is_active(GTK_WINDOW(g_window)) && gtk_widget_has_focus(w->entry)) {
    answer("focused " + w->name);
    delete w;
    return G_SOURCE_REMOVE;
  }
  if (--w->ticks <= 0) {
    answer("not-focused");
    delete w;
    return G_SOURCE_REMOVE;
  }
  // The window manager may ignore or delay a focus request, so it is repeated every 25 ticks,
  // about twice a second: at 225, 200 and so on.
  if (w->ticks % 25 == 0) gdk_window_focus(gtk_widget_get_window(g_window), GDK_CURRENT_TIME);
  return G_SOURCE_CONTINUE;
}

GtkWidget* make_list_window() {
  GtkListStore* store = gtk_list_store_new(2, G_TYPE_STRING, G_TYPE_STRING);
  for (int i = 0; i < kListRows; ++i) {
    GtkTreeIter row;
    gtk_list_store_append(store, &row);
    std::string name = "Row " + std::to_string(i);
    // The -1 ends the list of column and value pairs.
    gtk_list_store_set(store, &row, 0, name.c_str(), 1, "a dictation", -1);
  }
  GtkWidget* view = gtk_tree_view_new_with_model(GTK_TREE_MODEL(store));
  // The view holds its own reference to the model, so the store now lives as long as the view.
  g_object_unref(store);
  for (int column = 0; column < 2; ++column) {
    gtk_tree_view_append_column(GTK_TREE_VIEW(view),
                                gtk_tree_view_column_new_with_attributes(column == 0 ? "Name" : "Text",
                                                                         gtk_cell_renderer_text_new(), "text",
                                                                         column, nullptr));
  }
  // Keeps GTK from giving the list the keyboard focus when the window becomes active;
  // check_list_active waits for a window with no focused widget.
  gtk_widget_set_can_focus(view, FALSE);
  GtkWidget* scroll = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_container_add(GTK_CONTAINER(scroll), view);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "list test");
  gtk_window_set_default_size(GTK_WINDOW(window), 320, 400);
  gtk_container_add(GTK_CONTAINER(window), scroll);
  return window;
}

// Works like check_focus, but succeeds only when the list window is active and no widget in it has
// the focus. The tick counter is owned by this timer and deleted with the answer.
gboolean check_list_active(gpointer data) {
  auto* ticks = static_cast<int*>(data);
  if (gtk_window_is_active(GTK_WINDOW(g_list_window)) && !gtk_window_get_focus(GTK_WINDOW(g_list_window))) {
    answer("list-active");
    delete ticks;
    return G_SOURCE_REMOVE;
  }
  if (--*ticks <= 0) {
    answer("not-active");
    delete ticks;
    return G_SOURCE_REMOVE;
  }
  if (*ticks % 25 == 0) gdk_window_focus(gtk_widget_get_window(g_list_window), GDK_CURRENT_TIME);
  return G_SOURCE_CONTINUE;
}

// GTK passes null when the clipboard has no text to offer, which is told apart from an empty text:
// that gives \"clip \" with nothing after it.
void on_clip_text(GtkClipboard*, const gchar* text, gpointer) {
  answer(text ? std::string("clip ") + text : std::string("clip-none"));
}

// Runs one request. Text and copy requests are answered before it returns; focus, show-list and
// clip-text are answered later from the main loop, so a caller should read the answer before
// sending the next request.
void handle(const std::string& request) {
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  if (request.rfind("focus ", 0) == 0) {
    std::string name = request.substr(6);
    gtk_window_present(GTK_WINDOW(g_window));
    gdk_window_focus(gtk_widget_get_window(g_window), GDK_CURRENT_TIME);
    gtk_widget_grab_focus(entry(name));
    // 250 ticks of 20 ms give the window about 5 seconds to get the focus.
    g_timeout_add(20, check_focus, new FocusWait{entry(name), name, 250});
  } else if (request.rfind("text ", 0) == 0) {
    answer(std::string("text ") + gtk_entry_get_text(GTK_ENTRY(entry(request.substr(5)))));
  } else if (request.rfind("copy-text ", 0) == 0) {
    std::string text = request.substr(10);
    gtk_clipboard_set_text(clipboard, text.c_str(), static_cast<gint>(text.size()));
    answer("copied");
  } else if (request == "copy-image") {
    GdkPixbuf* image = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 64, 48);
    guchar* pixels = gdk_pixbuf_get_pixels(image);
    int stride = gdk_pixbuf_get_rowstride(image);
    for (int y = 0; y < 48; ++y) {
      for (int x = 0; x < 64; ++x) {
        // Rows may be padded, so a row starts at y times the stride, not at y * 192. The largest
        // channel values are 252, 235 and 220, so none wraps around in a byte.
        guchar* p = pixels + y * stride + x * 3;
        p[0] = static_cast<guchar>(x * 4);
        p[1] = static_cast<guchar>(y * 5);
        p[2] = static_cast<guchar>((x + y) * 2);
      }
    }
    gtk_clipboard_set_image(clipboard, image);
    // The clipboard keeps its own reference to the image.
    g_object_unref(image);
    answer("copied");
  } else if (request == "show-list") {
    // The window is built on the first request and shown again on later ones.
    if (!g_list_window) g_list_window = make_list_window();
    gtk_widget_show_all(g_list_window);
    gtk_window_present(GTK_WINDOW(g_list_window));
    gdk_window_focus(gtk_widget_get_window(g_list_window), GDK_CURRENT_TIME);
    // Clears a focus widget that showing the window may have set.
    gtk_window_set_focus(GTK_WINDOW(g_list_window), nullptr);
    g_timeout_add(20, check_list_active, new int(250));
  } else if (request == "clip-text") {
    gtk_clipboard_request_text(clipboard, on_clip_text, nullptr);
  } else {
    answer("unknown");
  }
}

gboolean on_input(GIOChannel* channel, GIOCondition, gpointer) {
  gchar* line = nullptr;
  gsize length = 0;
  GIOStatus status = g_io_channel_read_line(channel, &line, &length, nullptr, nullptr);
  // No complete line is there yet; the watch stays and is called again when more input arrives.
  if (status == G_IO_STATUS_AGAIN) return TRUE;
  // End of input or a read error ends the program, so it does not outlive the process that drives
  // it. Returning FALSE removes the watch.
  if (status != G_IO_STATUS_NORMAL || !line) {
    g_free(line);
    gtk_main_quit();
    return FALSE;
  }
  std::string request(line, length);
  g_free(line);
  while (!request.empty() && (request.back() == '\n' || request.back() == '\r')) request.pop_back();
  handle(request);
  return TRUE;
}

// Reports ready only once the window is mapped, so requests that follow find its GDK window in
// place. FALSE lets other handlers see the event too.
gboolean on_mapped(GtkWidget*, GdkEvent*, gpointer) {
  answer("ready");
  return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  g_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(g_window), "entry test");
  gtk_window_set_default_size(GTK_WINDOW(g_window), 320, 120);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
  g_plain = gtk_entry_new();
  g_password = gtk_entry_new();
  gtk_entry_set_visibility(GTK_ENTRY(g_password), FALSE);
  gtk_entry_set_input_purpose(GTK_ENTRY(g_password), GTK_INPUT_PURPOSE_PASSWORD);
  gtk_box_pack_start(GTK_BOX(box), g_plain, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), g_password, FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(g_window), box);
  g_signal_connect(g_window, "map-event", G_CALLBACK(on_mapped), nullptr);
  g_signal_connect(g_window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  // The map event is delivered by the main loop, so \"ready\" is printed only after gtk_main has
  // started.
  gtk_widget_show_all(g_window);

  GIOChannel* in = g_io_channel_unix_new(0);
  g_io_add_watch(in, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_input, nullptr);
  gtk_main();
  g_io_channel_unref(in);
  return 0;
}
