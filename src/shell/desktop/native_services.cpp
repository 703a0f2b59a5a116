/*
 * Wraps the desktop's own services: opening links, showing a file in the file manager, the trash,
 * and the save and message dialogs. Opening and trashing report their result directly. Revealing a
 * file asks the file manager over D-Bus and falls back to opening the parent folder, possibly
 * after the caller has its answer. The dialogs return at once and pass their outcome to a callback
 * that is boxed on the heap and tied to the response signal.
 */
#include "shell/desktop/native_services.h"

#include <gio/gio.h>

#include "corvyn/log.h"

namespace corvyn_key_manager_lib::shell::desktop {
namespace {

constexpr const char* kTarget = "corvyn_shell";

// Takes ownership of the error: the message is copied before it is freed, and the caller's pointer
// is dangling afterwards.
std::string take_error(GError* error) {
  std::string text = error != nullptr ? error->message : "unknown error";
  if (error != nullptr) g_error_free(error);
  return text;
}

// Gives a callback a heap address that fits GLib's untyped data pointer.
template <class F>
struct Boxed {
  F f;
};

void open_parent_directory(const std::string& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  GFile* parent = g_file_get_parent(file);
  // The root directory has no parent; nothing is opened then. A failed opening is only logged,
  // since reveal_in_file_manager reports success for this fallback.
  if (parent != nullptr) {
    char* uri = g_file_get_uri(parent);
    if (auto opened = open_with_default_app(uri); !opened) {
      corvyn::log::warn(kTarget, "Cannot open the folder of {}: {}", path, opened.error());
    }
    g_free(uri);
    g_object_unref(parent);
  }
  g_object_unref(file);
}

void on_show_items_done(GObject* source, GAsyncResult* result, gpointer data) {
  // This handler owns the path copy made for the call and deletes it on both outcomes. The finish
  // function gives either a reply or an error, so the error is set whenever reply is null.
  auto* path = static_cast<std::string*>(data);
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply != nullptr) {
    g_variant_unref(reply);
  } else {
    g_error_free(error);
    open_parent_directory(*path);
  }
  delete path;
}

}  // namespace

corvyn::Result<void> open_with_default_app(const std::string& url) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
    return corvyn::make_error("Failed to open " + url + ": " + take_error(error));
  }
  return {};
}

corvyn::Result<void> reveal_in_file_manager(const std::filesystem::path& path) {
  std::error_code ec;
  const auto absolute = std::filesystem::absolute(path, ec);
  // Checked up front because a later failure of the D-Bus call can no longer reach the caller.
  if (ec || !std::filesystem::exists(absolute, ec)) {
    return corvyn::make_error("Failed to reveal " + path.string() + ": no such file or directory");
  }
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    g_error_free(error);
    open_parent_directory(absolute.string());
    return {};
  }
  GFile* file = g_file_new_for_path(absolute.c_str());
  char* uri = g_file_get_uri(file);
  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&uris, "s", uri);
  // "(ass)" is an array of URIs plus an empty startup id. The call does not wait:
  // on_show_items_done gets the outcome, at the latest after the 5000 ms timeout, so it needs its
  // own copy of the path.
  g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                         "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, on_show_items_done,
                         new std::string(absolute.string()));
  g_free(uri);
  g_object_unref(file);
  g_object_unref(bus);
  return {};
}

corvyn::Result<void> move_to_trash(const std::filesystem::path& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  GError* error = nullptr;
  // On failure the system's message is returned without any added text.
  const gboolean trashed = g_file_trash(file, nullptr, &error);
  g_object_unref(file);
  if (trashed) return {};
  std::string text = error != nullptr ? error->message : "unknown error";
  if (error != nullptr) g_error_free(error);
  return corvyn::make_error(std::move(text));
}

void run_save_dialog(GtkWindow* parent, const SaveDialogOptions& options,
                     std::function<void(std::optional<std::string>)> done) {
  const char* title = options.title ? options.title->c_str() : nullptr;
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(title, parent, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  if (options.default_path) {
    // "/home/u/keys.json" opens the dialog in /home/u with the name keys.json. If that folder does
    // not exist, or the path is a bare name, the name alone is suggested.
    const std::filesystem::path suggested(*options.default_path);
    if (suggested.has_parent_path() && std::filesystem::is_directory(suggested.parent_path())) {
      gtk_file_chooser_set_current_folder(chooser, suggested.parent_path().c_str());
    }
    gtk_file_chooser_set_current_name(chooser, suggested.filename().c_str());
  }
  for (const auto& filter : options.filters) {
    GtkFileFilter* gtk_filter = gtk_file_filter_new();
    gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
    for (const auto& extension : filter.extensions) {
      // The extension comes without a dot: "json" becomes the pattern "*.json".
      gtk_file_filter_add_pattern(gtk_filter, ("*." + extension).c_str());
    }
    gtk_file_chooser_add_filter(chooser, gtk_filter);
  }
  using Done = Boxed<std::function<void(std::optional<std::string>)>>;
  // The notify function deletes the box together with the connection, so the callback is freed
  // even if no response arrives.
  g_signal_connect_data(
      dialog, "response",
      G_CALLBACK(+[](GtkNativeDialog* native, gint response, gpointer data) {
        auto* box = static_cast<Done*>(data);
        std::optional<std::string> chosen;
        // Cancelling or closing the dialog leaves chosen empty.
        if (response == GTK_RESPONSE_ACCEPT) {
          if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(native)); name != nullptr) {
            chosen = name;
            g_free(name);
          }
        }
        // The callback is moved to the stack because the box lives only as long as the dialog's
        // connection. A native dialog is not owned by GTK, so the reference from its creation is
        // dropped here, before finish runs.
        auto finish = std::move(box->f);
        box->f = nullptr;
        g_object_unref(native);
        if (finish) finish(std::move(chosen));
      }),
      new Done{std::move(done)}, [](gpointer data, GClosure*) { delete static_cast<Done*>(data); },
      GConnectFlags(0));
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void run_message_dialog(GtkWindow* parent, const std::string& title, const std::string& message,
                        std::function<void()> done) {
  // The message goes in as an argument of "%s", so a percent sign in it is not read as a format.
  GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s",
                                             message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  using Done = Boxed<std::function<void()>>;
  g_signal_connect_data(
      dialog, "response",
      G_CALLBACK(+[](GtkDialog* self, gint, gpointer data) {
        auto* box = static_cast<Done*>(data);
        // Any response, the OK button or closing the dialog, counts as done. As in the save
        // dialog, the callback leaves its box before the dialog is destroyed.
        auto finish = std::move(box->f);
        box->f = nullptr;
        gtk_widget_destroy(GTK_WIDGET(self));
        if (finish) finish();
      }),
      new Done{std::move(done)}, [](gpointer data, GClosure*) { delete static_cast<Done*>(data); },
      GConnectFlags(0));
  gtk_widget_show(dialog);
}

}  // namespace corvyn_key_manager_lib::shell::desktop
