// The file picker on GTK 3: GtkFileChooserNative, which uses the desktop's
// own picker through its portal when one is on the session bus.

#include <tarnixui/file_dialog.h>

#include <gtk/gtk.h>

#include <cstdlib>

namespace tarnixui {

namespace {

// Whether a desktop portal owns its name on the session bus.
bool portal_on_session_bus() {
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) return false;
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        g_clear_error(&error);
        return false;
    }
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", "org.freedesktop.portal.Desktop"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 1000,
        nullptr, &error);
    bool owned = false;
    if (reply) {
        gboolean value = FALSE;
        g_variant_get(reply, "(b)", &value);
        owned = value;
        g_variant_unref(reply);
    }
    g_clear_error(&error);
    g_object_unref(bus);
    return owned;
}

class GtkFilePicker : public FilePickerBackend {
public:
    bool start(std::string& reason) override {
        if (portal_on_session_bus()) setenv("GTK_USE_PORTAL", "1", 0);
        GError* error = nullptr;
        int argc = 0;
        char** argv = nullptr;
        if (!gtk_init_with_args(&argc, &argv, nullptr, nullptr, nullptr, &error)) {
            reason = error && error->message ? error->message : "cannot open the display";
            g_clear_error(&error);
            return false;
        }
        return true;
    }

    bool pick(bool multiple, std::list<std::filesystem::path>& chosen, std::string& error) override {
        GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
            multiple ? "Open Files" : "Open File", nullptr, GTK_FILE_CHOOSER_ACTION_OPEN, "_Open", "_Cancel");
        gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), multiple);
        gint response = gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog));
        bool picked = false;
        if (response == GTK_RESPONSE_ACCEPT) {
            GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
            for (GSList* n = names; n; n = n->next) {
                if (n->data) chosen.emplace_back(static_cast<const char*>(n->data));
                g_free(n->data);
            }
            g_slist_free(names);
            picked = !chosen.empty();
        }
        g_object_unref(dialog);
        // Let GTK finish closing the dialog before the thread waits again.
        while (gtk_events_pending()) gtk_main_iteration();
        (void)error;
        return picked;
    }

    bool pick_folder(std::filesystem::path& chosen, std::string& error) override {
        GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
            "Select Folder", nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Select", "_Cancel");
        gint response = gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog));
        bool picked = false;
        if (response == GTK_RESPONSE_ACCEPT) {
            char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
            if (name) {
                chosen = name;
                picked = true;
            }
            g_free(name);
        }
        g_object_unref(dialog);
        while (gtk_events_pending()) gtk_main_iteration();
        (void)error;
        return picked;
    }

    bool pick_save(const std::string& suggested_name, const std::vector<FileFilter>& filters,
                   std::filesystem::path& chosen, std::string& error) override {
        GtkFileChooserNative* dialog =
            gtk_file_chooser_native_new("Save File", nullptr, GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        if (!suggested_name.empty()) gtk_file_chooser_set_current_name(chooser, suggested_name.c_str());
        for (const FileFilter& f : filters) {
            GtkFileFilter* filter = gtk_file_filter_new();
            gtk_file_filter_set_name(filter, f.name.c_str());
            std::size_t begin = 0;
            while (begin <= f.extensions.size()) {
                std::size_t end = f.extensions.find(';', begin);
                if (end == std::string::npos) end = f.extensions.size();
                if (end > begin)
                    gtk_file_filter_add_pattern(filter, ("*." + f.extensions.substr(begin, end - begin)).c_str());
                begin = end + 1;
            }
            // The chooser takes the floating reference.
            gtk_file_chooser_add_filter(chooser, filter);
        }
        gint response = gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog));
        bool picked = false;
        if (response == GTK_RESPONSE_ACCEPT) {
            char* name = gtk_file_chooser_get_filename(chooser);
            if (name) {
                chosen = name;
                picked = true;
            }
            g_free(name);
        }
        g_object_unref(dialog);
        while (gtk_events_pending()) gtk_main_iteration();
        (void)error;
        return picked;
    }
};

} // namespace

std::unique_ptr<FilePickerBackend> make_gtk_file_picker() { return std::make_unique<GtkFilePicker>(); }

} // namespace tarnixui
