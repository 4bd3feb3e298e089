// The tray icon (AppIndicator) and its menu, and what the menu's items do.
#include <libayatana-appindicator/app-indicator.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/atomic_write.h"
#include "core/log.h"
#include "core/sanitizer.h"
#include "desktop/gtk/desktop.h"
#include "desktop/gtk/desktop_internal.h"
#include "desktop/gtk/main_thread.h"
#include "files/root.h"
#include "i18n/i18n.h"

namespace mvl {
namespace {

constexpr const char* kIconName = "mervoline-tray";

void on_item_activate(GtkMenuItem* item, gpointer data) {
  auto* desktop = static_cast<Desktop*>(data);
  const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "mvl-id"));
  if (id != nullptr) desktop->handle_tray_menu_event(id);
}

GtkWidget* make_item(Desktop* desktop, const TrayEntry& entry, const std::string& locale,
                     bool enabled) {
  GtkWidget* item = gtk_menu_item_new_with_label(translate(locale, entry.text_key).c_str());
  g_object_set_data_full(G_OBJECT(item), "mvl-id", g_strdup(std::string(entry.id).c_str()), g_free);
  gtk_widget_set_sensitive(item, enabled ? TRUE : FALSE);
  g_signal_connect(item, "activate", G_CALLBACK(on_item_activate), desktop);
  return item;
}

// The built-in image must decode; the program cannot run without it.
void check_tray_icon_image(std::string_view png) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  const bool decoded = loader != nullptr &&
                       gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()),
                                               png.size(), nullptr) &&
                       gdk_pixbuf_loader_close(loader, nullptr) &&
                       gdk_pixbuf_loader_get_pixbuf(loader) != nullptr;
  if (loader != nullptr) g_object_unref(loader);
  if (!decoded) {
    std::fputs("failed to load tray icon\n", stderr);
    std::exit(101);
  }
}

AppIndicator* indicator_of(const Desktop::Tray& tray) {
  return reinterpret_cast<AppIndicator*>(tray.indicator);
}

// The indicator, its icon found in `icon_dir`. Where no tray host answers,
// the library falls back to a status icon, and when the indicator has an
// icon folder of its own that fallback reads the icon theme's search path
// list past its end until it meets a word that is not zero: harmless over
// the C library's allocator, whose next block header stops it, but over
// AddressSanitizer's it walks into unmapped memory. A sanitizer build so
// adds the folder to the icon theme itself and gives the indicator none
// (a tray host of another process then finds no icon; the fallback does).
AppIndicator* new_indicator(const std::filesystem::path& icon_dir) {
  const std::string id(kTrayIconId);
  if constexpr (kAddressSanitizer) {
    gtk_icon_theme_append_search_path(gtk_icon_theme_get_default(), icon_dir.c_str());
    return app_indicator_new(id.c_str(), kIconName, APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  }
  return app_indicator_new_with_path(id.c_str(), kIconName,
                                     APP_INDICATOR_CATEGORY_APPLICATION_STATUS, icon_dir.c_str());
}

}  // namespace

Status Desktop::build_tray() {
  return gtk::run_on_main([this]() -> Status {
    if (tray_) return Error{"the tray exists already"};
    const bool signed_in = tray_actions_.signed_in && tray_actions_.signed_in();
    const std::string lang = locale();
    auto tray = std::make_unique<Tray>();

    tray->menu = gtk_menu_new();
    GtkMenuShell* shell = GTK_MENU_SHELL(tray->menu);
    int separators = 0;
    for (const TrayEntry& entry : tray_menu_entries()) {
      if (entry.separator()) {
        // The account items go in the menu too, in a group of their own
        // before the quit item.
        if (++separators == 2) {
          gtk_menu_shell_append(shell, gtk_separator_menu_item_new());
          for (const TrayEntry& account : tray_account_items()) {
            GtkWidget* item = make_item(this, account, lang, signed_in);
            tray->items.emplace(std::string(account.id), item);
            tray->account_items.push_back(item);
            gtk_menu_shell_append(shell, item);
          }
        }
        gtk_menu_shell_append(shell, gtk_separator_menu_item_new());
        continue;
      }
      GtkWidget* item = make_item(this, entry, lang, entry.enabled);
      tray->items.emplace(std::string(entry.id), item);
      gtk_menu_shell_append(shell, item);
    }
    gtk_widget_show_all(tray->menu);

    {
      std::lock_guard lock(pending_mutex_);
      pending_registered_ = true;
      pending_view_.reset();
    }

    check_tray_icon_image(context_.tray_icon);
    auto icon_dir = TempDir::create("mvl-tray-");
    if (!icon_dir) return icon_dir.error_record().prefixed("tray icon: ");
    const Status written = files::write_file(
        icon_dir->path(), icon_dir->path() / (std::string(kIconName) + ".png"), context_.tray_icon);
    if (!written) return written.error_record().prefixed("tray icon: ");
    tray->icon_dir.emplace(std::move(icon_dir).value());

    tray->title = translate(lang, "tray.tooltipIdle");
    tray_ = std::move(tray);
    // Registering the indicator is a round of session-bus calls that can
    // take a second when no tray host answers quickly; it runs once the
    // main loop is idle, so the main window's first view does not wait.
    g_idle_add_full(G_PRIORITY_LOW, show_tray_indicator, this, nullptr);
    return {};
  });
}

gboolean Desktop::show_tray_indicator(gpointer data) {
  auto* desktop = static_cast<Desktop*>(data);
  if (!desktop->tray_ || desktop->tray_->indicator != nullptr) return G_SOURCE_REMOVE;
  Tray& tray = *desktop->tray_;
  AppIndicator* indicator = new_indicator(tray.icon_dir->path());
  if (indicator == nullptr) {
    log_line("[tray] the tray icon cannot be created");
    return G_SOURCE_REMOVE;
  }
  tray.indicator = G_OBJECT(indicator);
  app_indicator_set_title(indicator, tray.title.c_str());
  app_indicator_set_menu(indicator, GTK_MENU(tray.menu));
  // A middle click shows the main window; a left click opens the menu.
  app_indicator_set_secondary_activate_target(indicator, tray.items.at("open_app"));
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  if (tray.waiting) {
    const TrayTexts texts = std::move(*tray.waiting);
    tray.waiting.reset();
    app_indicator_set_title(indicator, texts.tooltip.c_str());
    app_indicator_set_label(indicator, texts.title ? texts.title->c_str() : "", "");
    tray.shown = texts;
    tray.shown_valid = true;
  }
  return G_SOURCE_REMOVE;
}

void Desktop::set_account_menu_items_enabled(bool enabled) {
  gtk::post_to_main([this, enabled] {
    if (!tray_) return;
    for (GtkWidget* item : tray_->account_items) gtk_widget_set_sensitive(item, enabled);
  });
}

void Desktop::apply_tray_texts(const TrayTexts& texts) {
  gtk::post_to_main([this, texts] {
    if (!tray_) return;
    Tray& tray = *tray_;
    for (std::string_view id : tray_refreshed_item_ids()) {
      const auto text = tray_item_text(texts, id);
      if (!text) continue;
      if (tray.shown_valid && tray_item_text(tray.shown, id) == text) continue;
      auto it = tray.items.find(id);
      if (it != tray.items.end()) {
        gtk_menu_item_set_label(GTK_MENU_ITEM(it->second), std::string(*text).c_str());
      }
    }
    AppIndicator* indicator = indicator_of(tray);
    if (indicator == nullptr) {  // not registered yet: it takes them when it is
      tray.waiting = texts;
      return;
    }
    if (!tray.shown_valid || tray.shown.tooltip != texts.tooltip) {
      app_indicator_set_title(indicator, texts.tooltip.c_str());
    }
    if (!tray.shown_valid || tray.shown.title != texts.title) {
      app_indicator_set_label(indicator, texts.title ? texts.title->c_str() : "", "");
    }
    tray.shown = texts;
    tray.shown_valid = true;
  });
}

void Desktop::handle_tray_menu_event(std::string_view id) {
  if (id == "quit") {
    quit();
  } else if (id == "open_app") {
    (void)show_main_window();
  } else if (id == "open_today") {
    (void)open_view("today");
  } else if (id == "open_inbox") {
    (void)open_view("inbox");
  } else if (id == "scan_now") {
    if (tray_actions_.scan_now) tray_actions_.scan_now();
  } else if (id == "sync_now") {
    if (tray_actions_.sync_now) tray_actions_.sync_now();
  } else if (id == "settings") {
    const Status opened = open_settings_window();
    if (!opened) log_line("[tray] cannot open the settings: {}", opened.error());
  } else if (id == "open_folder" || id == "open_obsidian") {
    if (config_ == nullptr) return;
    const AppConfig config = config_->load();
    if (id == "open_folder") {
      (void)open_path(config.sync_dir);
    } else if (auto url = obsidian_vault_url(config.sync_dir)) {
      (void)open_url(*url);
    }
  }
  // The status lines and anything else do nothing.
}

void Desktop::quit() {
  if (gtk_main_level() > 0) {
    gtk_main_quit();
    return;
  }
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace mvl
