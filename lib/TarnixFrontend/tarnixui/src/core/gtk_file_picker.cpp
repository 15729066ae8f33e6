// The file picker on GTK 3: GtkFileChooserNative, which uses the desktop's
// own picker through its portal when one is on the session bus.
//
// GTK is loaded on the picker thread's start, not linked: with its ~60
// libraries the program's start-up took noticeably longer, and most sessions
// never open a picker. Only GTK's headers are used here; every call goes
// through the table below, and GObject casts are plain casts (the pointers
// come straight from the constructors).

#include <tarnixui/file_dialog.h>

#include <gtk/gtk.h>
#include <platform/dynamic_library.h>
#include <platform/environment.h>

#include <cstdlib>
#include <mutex>

namespace tarnixui {

namespace {

constexpr const char* gtk_library_name = "libgtk-3.so.0";

// The GLib, GIO and GTK functions the picker calls, found in GTK's library
// (which brings GLib and GIO with it). Loaded once and never unloaded: GLib
// and GTK cannot be unloaded safely once initialised.
struct Gtk {
    // Holds the library for as long as the function pointers below are used.
    platform::DynamicLibrary library;
    decltype(&::g_bus_get_sync) g_bus_get_sync = nullptr;
    decltype(&::g_dbus_connection_call_sync) g_dbus_connection_call_sync = nullptr;
    decltype(&::g_variant_new) g_variant_new = nullptr;
    decltype(&::g_variant_get) g_variant_get = nullptr;
    decltype(&::g_variant_unref) g_variant_unref = nullptr;
    decltype(&::g_clear_error) g_clear_error = nullptr;
    decltype(&::g_object_unref) g_object_unref = nullptr;
    decltype(&::g_free) g_free = nullptr;
    decltype(&::g_slist_free) g_slist_free = nullptr;
    decltype(&::gtk_init_with_args) gtk_init_with_args = nullptr;
    decltype(&::gtk_events_pending) gtk_events_pending = nullptr;
    decltype(&::gtk_main_iteration) gtk_main_iteration = nullptr;
    decltype(&::gtk_file_chooser_native_new) gtk_file_chooser_native_new = nullptr;
    decltype(&::gtk_native_dialog_run) gtk_native_dialog_run = nullptr;
    decltype(&::gtk_file_chooser_set_select_multiple) gtk_file_chooser_set_select_multiple = nullptr;
    decltype(&::gtk_file_chooser_get_filenames) gtk_file_chooser_get_filenames = nullptr;
    decltype(&::gtk_file_chooser_get_filename) gtk_file_chooser_get_filename = nullptr;
    decltype(&::gtk_file_chooser_set_do_overwrite_confirmation) gtk_file_chooser_set_do_overwrite_confirmation =
        nullptr;
    decltype(&::gtk_file_chooser_set_current_name) gtk_file_chooser_set_current_name = nullptr;
    decltype(&::gtk_file_chooser_add_filter) gtk_file_chooser_add_filter = nullptr;
    decltype(&::gtk_file_filter_new) gtk_file_filter_new = nullptr;
    decltype(&::gtk_file_filter_set_name) gtk_file_filter_set_name = nullptr;
    decltype(&::gtk_file_filter_add_pattern) gtk_file_filter_add_pattern = nullptr;

    // Loads GTK and finds every function; false with the reason otherwise.
    bool load(std::string& reason) {
        library = platform::DynamicLibrary(gtk_library_name);
        if (!library) {
            reason = "GTK 3 could not be loaded (" + library.error() + ")";
            return false;
        }
        bool found = true;
        // Once one lookup fails the rest are skipped, so the reason names the first missing
        // function.
        auto find = [&](auto& function, const char* name) {
            if (!found) return;
            if (!library.find(function, name)) {
                reason = std::string("GTK 3 has no ") + name + " (" + library.error() + ")";
                found = false;
            }
        };
// Uses one name both as the member to fill and as the symbol text to look up, so the two cannot
// drift apart. A new member needs a line here too, or it stays null.
#define KVN_GTK_FIND(name) find(name, #name)
        KVN_GTK_FIND(g_bus_get_sync);
        KVN_GTK_FIND(g_dbus_connection_call_sync);
        KVN_GTK_FIND(g_variant_new);
        KVN_GTK_FIND(g_variant_get);
        KVN_GTK_FIND(g_variant_unref);
        KVN_GTK_FIND(g_clear_error);
        KVN_GTK_FIND(g_object_unref);
        KVN_GTK_FIND(g_free);
        KVN_GTK_FIND(g_slist_free);
        KVN_GTK_FIND(gtk_init_with_args);
        KVN_GTK_FIND(gtk_events_pending);
        KVN_GTK_FIND(gtk_main_iteration);
        KVN_GTK_FIND(gtk_file_chooser_native_new);
        KVN_GTK_FIND(gtk_native_dialog_run);
        KVN_GTK_FIND(gtk_file_chooser_set_select_multiple);
        KVN_GTK_FIND(gtk_file_chooser_get_filenames);
        KVN_GTK_FIND(gtk_file_chooser_get_filename);
        KVN_GTK_FIND(gtk_file_chooser_set_do_overwrite_confirmation);
        KVN_GTK_FIND(gtk_file_chooser_set_current_name);
        KVN_GTK_FIND(gtk_file_chooser_add_filter);
        KVN_GTK_FIND(gtk_file_filter_new);
        KVN_GTK_FIND(gtk_file_filter_set_name);
        KVN_GTK_FIND(gtk_file_filter_add_pattern);
#undef KVN_GTK_FIND
        return found;
    }
};

// GTK, loaded by the first call; null with the reason when it cannot be.
const Gtk* loaded_gtk(std::string& reason) {
    // The outcome of the first attempt is final: after a failure gtk stays null and each later
    // call gets the same stored reason without another try.
    static std::once_flag once;
    static Gtk* gtk = nullptr;
    static std::string failure;
    std::call_once(once, [] {
        auto* candidate = new Gtk;
        if (candidate->load(failure)) {
            gtk = candidate;
        } else {
            // Deleting is possible only here, before any GTK function has been called.
            delete candidate;
        }
    });
    if (gtk == nullptr) reason = failure;
    return gtk;
}

GtkFileChooser* as_chooser(GtkFileChooserNative* dialog) { return reinterpret_cast<GtkFileChooser*>(dialog); }
GtkNativeDialog* as_native_dialog(GtkFileChooserNative* dialog) { return reinterpret_cast<GtkNativeDialog*>(dialog); }

// Whether a desktop portal owns its name on the session bus.
bool portal_on_session_bus(const Gtk& gtk) {
    // Without this variable GLib may look for a session bus by other means or try to launch one,
    // so the answer is simply no.
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) return false;
    GError* error = nullptr;
    GDBusConnection* bus = gtk.g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        gtk.g_clear_error(&error);
        return false;
    }
    // Asks the bus itself who owns the name, which does not start the portal. The call takes over
    // the floating argument, so only the reply needs an unref, and it gives up after 1000
    // milliseconds.
    GVariant* reply = gtk.g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        gtk.g_variant_new("(s)", "org.freedesktop.portal.Desktop"), reinterpret_cast<const GVariantType*>("(b)"),
        G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, &error);
    // Stays false when the call fails or times out, so start() goes on without asking for the
    // portal.
    bool owned = false;
    if (reply) {
        // GLib writes a gboolean, which is an int; a C++ bool would be too small to receive it.
        gboolean value = FALSE;
        gtk.g_variant_get(reply, "(b)", &value);
        owned = value;
        gtk.g_variant_unref(reply);
    }
    // Does nothing when no error was set, so it serves both outcomes of the call.
    gtk.g_clear_error(&error);
    gtk.g_object_unref(bus);
    return owned;
}

// Shows each dialog modally on the picker thread. start() must have succeeded before any pick,
// since the picks use gtk_ unchecked; PickerThread keeps to this by answering requests itself
// after a failed start. GTK is initialised and used on that one thread, as it requires.
class GtkFilePicker : public FilePickerBackend {
public:
    bool start(std::string& reason) override {
        gtk_ = loaded_gtk(reason);
        if (gtk_ == nullptr) return false;
        // GTK 3 reads this variable when it decides whether a native chooser goes through the
        // portal, so it has to be set before the first dialog is made.
        if (portal_on_session_bus(*gtk_)) platform::set_environment_variable("GTK_USE_PORTAL", "1", false);
        GError* error = nullptr;
        int argc = 0;
        char** argv = nullptr;
        // Unlike gtk_init, this returns false when the display cannot be opened instead of ending
        // the program, so the reason can reach the user.
        if (!gtk_->gtk_init_with_args(&argc, &argv, nullptr, nullptr, nullptr, &error)) {
            // The message is copied into the string before the error that owns it is cleared.
            reason = error && error->message ? error->message : "cannot open the display";
            gtk_->g_clear_error(&error);
            return false;
        }
        return true;
    }

    bool pick(bool multiple, std::list<std::filesystem::path>& chosen, std::string& error) override {
        return pick_filtered(multiple, {}, chosen, error);
    }

    bool pick_filtered(bool multiple, const std::vector<FileFilter>& filters, std::list<std::filesystem::path>& chosen,
                       std::string& error) override {
        // There is no parent window to hand over, hence the null. The underscore in a label marks
        // its shortcut key.
        GtkFileChooserNative* dialog = gtk_->gtk_file_chooser_native_new(
            multiple ? "Open Files" : "Open File", nullptr, GTK_FILE_CHOOSER_ACTION_OPEN, "_Open", "_Cancel");
        gtk_->gtk_file_chooser_set_select_multiple(as_chooser(dialog), multiple);
        add_filters(as_chooser(dialog), filters);
        // Runs a main loop of its own and returns when the user answers. Any answer but accept
        // leaves picked false and the error empty, so a cancel shows no error box.
        gint response = gtk_->gtk_native_dialog_run(as_native_dialog(dialog));
        bool picked = false;
        if (response == GTK_RESPONSE_ACCEPT) {
            // The caller owns both the list and each name in it, so the names are freed one by one
            // and then the list. The path copies its text first.
            GSList* names = gtk_->gtk_file_chooser_get_filenames(as_chooser(dialog));
            for (GSList* n = names; n; n = n->next) {
                if (n->data) chosen.emplace_back(static_cast<const char*>(n->data));
                gtk_->g_free(n->data);
            }
            gtk_->g_slist_free(names);
            // Accepting can still give no local file name, which then counts as not picked.
            picked = !chosen.empty();
        }
        gtk_->g_object_unref(dialog);
        // Let GTK finish closing the dialog before the thread waits again.
        while (gtk_->gtk_events_pending()) gtk_->gtk_main_iteration();
        (void)error;
        return picked;
    }

    bool pick_folder(std::filesystem::path& chosen, std::string& error) override {
        GtkFileChooserNative* dialog = gtk_->gtk_file_chooser_native_new(
            "Select Folder", nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Select", "_Cancel");
        gint response = gtk_->gtk_native_dialog_run(as_native_dialog(dialog));
        bool picked = false;
        if (response == GTK_RESPONSE_ACCEPT) {
            // Can be null even after accept, for instance when the choice has no local path.
            // g_free takes null, so the free below needs no check.
            char* name = gtk_->gtk_file_chooser_get_filename(as_chooser(dialog));
            if (name) {
                chosen = name;
                picked = true;
            }
            gtk_->g_free(name);
        }
        gtk_->g_object_unref(dialog);
        while (gtk_->gtk_events_pending()) gtk_->gtk_main_iteration();
        (void)error;
        return picked;
    }

    bool pick_save(const std::string& suggested_name, const std::vector<FileFilter>& filters,
                   std::filesystem::path& chosen, std::string& error) override {
        GtkFileChooserNative* dialog =
            gtk_->gtk_file_chooser_native_new("Save File", nullptr, GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
        GtkFileChooser* chooser = as_chooser(dialog);
        // Makes the chooser ask before it accepts the name of an existing file, so a picked path
        // may already exist and the user has agreed to replace it.
        gtk_->gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        // Sets the text of the name field, which may name a file that does not exist yet.
        if (!suggested_name.empty()) gtk_->gtk_file_chooser_set_current_name(chooser, suggested_name.c_str());
        add_filters(chooser, filters);
        gint response = gtk_->gtk_native_dialog_run(as_native_dialog(dialog));
        bool picked = false;
        if (response == GTK_RESPONSE_ACCEPT) {
            char* name = gtk_->gtk_file_chooser_get_filename(chooser);
            if (name) {
                chosen = name;
                picked = true;
            }
            gtk_->g_free(name);
        }
        gtk_->g_object_unref(dialog);
        while (gtk_->gtk_events_pending()) gtk_->gtk_main_iteration();
        (void)error;
        return picked;
    }

private:
    // Splits the semicolon-separated extensions of each filter into patterns. "txt;cfg" has 7
    // characters: the first piece runs from 0 to 3 and gives "*.txt", the second from 4 to 7 and
    // gives "*.cfg", and begin becomes 8, which ends the loop.
    void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
        for (const FileFilter& f : filters) {
            GtkFileFilter* filter = gtk_->gtk_file_filter_new();
            gtk_->gtk_file_filter_set_name(filter, f.name.c_str());
            std::size_t begin = 0;
            while (begin <= f.extensions.size()) {
                std::size_t end = f.extensions.find(';', begin);
                // The last piece has no semicolon after it and runs to the end of the text.
                if (end == std::string::npos) end = f.extensions.size();
                // Skips empty pieces, as in "txt;;cfg" or after a trailing semicolon; an empty one
                // would add the bare pattern "*.".
                if (end > begin)
                    gtk_->gtk_file_filter_add_pattern(filter, ("*." + f.extensions.substr(begin, end - begin)).c_str());
                // Steps over the semicolon. After the last piece this is one past the size, so the
                // loop always ends.
                begin = end + 1;
            }
            // The chooser takes the floating reference.
            gtk_->gtk_file_chooser_add_filter(chooser, filter);
        }
    }

    // Points to the shared table of loaded_gtk, which is never freed, so the picker does not own
    // it.
    const Gtk* gtk_ = nullptr; // set by start(), before any pick
};

} // namespace

std::unique_ptr<FilePickerBackend> make_gtk_file_picker() { return std::make_unique<GtkFilePicker>(); }

} // namespace tarnixui
