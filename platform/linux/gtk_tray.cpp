// The tray icon: an Ayatana AppIndicator (a StatusNotifier item on the
// session bus) with a GTK menu, exported over D-Bus by the library.
//
// AppIndicator shows icons by name, so each image is written once as
// "<folder>/ravlen-tray-<digest>.png" in a private folder of the program
// and the folder is given to the indicator as its icon theme path. It has no
// tooltip; the status text goes into the item's title, which hosts show in
// its place. When the notification host goes away and comes back the
// library registers the item again by itself, so the icon never goes stale
// from our side; only a lost indicator object reports failure.
#include <libayatana-appindicator/app-indicator.h>

#include "gtk_shell.h"
#include "ravlen/files.h"
#include "ravlen/platform/folders.h"

namespace ravlen::platform::os {

namespace {

// "amber-pelican-tray" in the folder that another user cannot write to (the
// one the single-instance socket uses), itself private: a link or a folder
// that is not ours alone under that name is not used.
Result<fs::path> icon_folder() {
  Folders* folders = try_service<Folders>();
  if (!folders) return Error("no folders");
  auto base = private_runtime_dir(*folders);
  if (!base) return base.error();
  fs::path dir = *base / "amber-pelican-tray";
  if (Status made = files::create_private_dir(dir); !made) return made.error();
  return dir;
}

// Without a tray host the indicator falls back to a status icon and, on each
// icon change, looks for its theme path in the default icon theme's search
// path; when the path is missing, that search reads past the end of the list
// before appending it. With the path already listed the search stops at it.
void add_to_icon_search_path(const fs::path& folder) {
  GtkIconTheme* theme = gtk_icon_theme_get_default();
  if (!theme) return;
  gchar** paths = nullptr;
  gint count = 0;
  gtk_icon_theme_get_search_path(theme, &paths, &count);
  bool listed = false;
  for (gint i = 0; i < count && !listed; ++i) listed = folder == paths[i];
  g_strfreev(paths);
  if (!listed) gtk_icon_theme_append_search_path(theme, folder.c_str());
}

// FNV-1a, enough to tell our few images apart.
std::string digest(std::string_view data) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : data) h = (h ^ c) * 1099511628211ull;
  return fmt::format("{:016x}", h);
}

class IndicatorTray final : public Tray {
 public:
  IndicatorTray(const TrayOptions& o, fs::path folder) : folder_(std::move(folder)), on_menu_(o.on_menu) {
    indicator_ = app_indicator_new(o.id.c_str(), "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    add_to_icon_search_path(folder_);
    app_indicator_set_icon_theme_path(indicator_, folder_.c_str());
    menu_ = GTK_MENU(gtk_menu_new());
    g_object_ref_sink(menu_);
    for (const TrayItem& item : o.menu) gtk_menu_shell_append(GTK_MENU_SHELL(menu_), make_item(item));
    for (const TrayItem& item : o.spare) make_item(item);
    gtk_widget_show_all(GTK_WIDGET(menu_));
    set_icon(o.icon_png);
    set_tooltip(o.tooltip);
    app_indicator_set_menu(indicator_, menu_);
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
  }

  ~IndicatorTray() override {
    for (auto& [id, widget] : items_) g_object_unref(widget);
    if (indicator_) {
      app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
      g_object_unref(indicator_);
    }
    gtk_widget_destroy(GTK_WIDGET(menu_));
    g_object_unref(menu_);
  }

  bool set_item_text(std::string_view id, std::string_view text) override {
    GtkWidget* item = find(id);
    if (!item) return false;
    gtk_menu_item_set_label(GTK_MENU_ITEM(item), std::string(text).c_str());
    return true;
  }

  bool insert_item(std::string_view id, size_t position) override {
    GtkWidget* item = find(id);
    if (!item || gtk_widget_get_parent(item)) return false;
    gtk_menu_shell_insert(GTK_MENU_SHELL(menu_), item, static_cast<gint>(position));
    gtk_widget_show(item);
    return true;
  }

  bool remove_item(std::string_view id) override {
    GtkWidget* item = find(id);
    if (!item || gtk_widget_get_parent(item) != GTK_WIDGET(menu_)) return false;
    gtk_container_remove(GTK_CONTAINER(menu_), item);
    return true;
  }

  bool set_tooltip(std::string_view text) override {
    if (!indicator_) return false;
    app_indicator_set_title(indicator_, std::string(text).c_str());
    return true;
  }

  bool set_icon(std::string_view png) override {
    if (!indicator_) return false;
    std::string name = "ravlen-tray-" + digest(png);
    fs::path file = folder_ / (name + ".png");
    std::error_code ec;
    if (!fs::exists(file, ec) && !files::write_atomic(file, png, files::kPrivateFile)) return false;
    app_indicator_set_icon_full(indicator_, name.c_str(), "Amber Pelican");
    return true;
  }

 private:
  GtkWidget* make_item(const TrayItem& item) {
    GtkWidget* widget = item.id.empty() ? gtk_separator_menu_item_new() : gtk_menu_item_new_with_label(item.text.c_str());
    g_object_ref_sink(widget);
    gtk_widget_set_sensitive(widget, item.enabled);
    if (!item.id.empty()) {
      g_object_set_data_full(G_OBJECT(widget), "ravlen-id", g_strdup(item.id.c_str()), g_free);
      g_signal_connect(widget, "activate", G_CALLBACK(+[](GtkMenuItem* w, gpointer self) {
                         auto* tray = static_cast<IndicatorTray*>(self);
                         const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(w), "ravlen-id"));
                         if (tray->on_menu_ && id) tray->on_menu_(id);
                       }),
                       this);
      items_.emplace(item.id, widget);
    } else {
      separators_.push_back(widget);
      items_.emplace("\x01sep" + std::to_string(separators_.size()), widget);
    }
    return widget;
  }

  GtkWidget* find(std::string_view id) {
    auto it = items_.find(std::string(id));
    return it == items_.end() ? nullptr : it->second;
  }

  fs::path folder_;
  std::function<void(const std::string&)> on_menu_;
  AppIndicator* indicator_ = nullptr;
  GtkMenu* menu_ = nullptr;
  std::map<std::string, GtkWidget*> items_;  // each holds one reference
  std::vector<GtkWidget*> separators_;
};

}  // namespace

Result<std::shared_ptr<Tray>> GtkShell::create_tray(const TrayOptions& options) {
  if (auto s = ensure_gtk(); !s) return s.error();
  if (trays_.count(options.id) && !trays_[options.id].expired()) return errorf("tray `{}` exists", options.id);
  auto folder = icon_folder();
  if (!folder) return Error("no private folder for the tray images", folder.error());
  auto tray = std::make_shared<IndicatorTray>(options, *folder);
  trays_[options.id] = tray;
  return std::shared_ptr<Tray>(tray);
}

void GtkShell::remove_tray(std::string_view id) {
  // The handles' owner drops the tray; here it is only forgotten.
  trays_.erase(std::string(id));
}

}  // namespace ravlen::platform::os
