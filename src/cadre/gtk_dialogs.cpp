/*
 * Runs the GTK native file chooser and a GTK message dialog behind the NativeDialogs interface.
 * run_chooser does every file and folder pick on the main thread and waits for the result, so the
 * picker methods block their caller. ask only schedules its dialog on the main thread and returns
 * at once; the answer comes later through the dialog's response signal.
 */
#include "cadre/dialog.hpp"

#include "cadre/main_thread.hpp"
#include "cadre/runtime.hpp"

#include <gtk/gtk.h>

namespace orvane::cadre {
namespace {

std::vector<std::filesystem::path> run_chooser(GtkFileChooserAction action, bool several,
                                               const std::vector<FileFilter>& filters)
{
    // Waiting for the main thread is what makes it sound for the lambda to capture filters and the
    // locals by reference.
    return run_on_main_thread_and_wait([&] {
        GtkFileChooserNative* chooser = gtk_file_chooser_native_new(nullptr, nullptr, action, nullptr, nullptr);
        gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), several);
        for (const auto& f : filters) {
            GtkFileFilter* filter = gtk_file_filter_new();
            gtk_file_filter_set_name(filter, f.name.c_str());
            for (const auto& ext : f.extensions) {
                // GTK patterns match case by case; accept both spellings.
                gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
                std::string upper = ext;
                for (auto& c : upper)
                    c = static_cast<char>(g_ascii_toupper(c));
                gtk_file_filter_add_pattern(filter, ("*." + upper).c_str());
            }
            gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), filter);
        }
        std::vector<std::filesystem::path> picked;
        // Any response other than accept, such as cancelling or closing, gives an empty list.
        if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
            GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(chooser));
            for (GSList* n = names; n; n = n->next)
                picked.emplace_back(static_cast<char*>(n->data));
            // The list and each name string belong to the caller, so both are freed once the paths
            // are copied.
            g_slist_free_full(names, g_free);
        }
        g_object_unref(chooser);
        return picked;
    });
}

}  // namespace

std::vector<std::filesystem::path> GtkDialogs::pick_files(const std::vector<FileFilter>& filters)
{
    return run_chooser(GTK_FILE_CHOOSER_ACTION_OPEN, true, filters);
}

std::vector<std::filesystem::path> GtkDialogs::pick_folders()
{
    return run_chooser(GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, true, {});
}

std::optional<std::filesystem::path> GtkDialogs::pick_folder()
{
    // Multiple selection is off, so at most one folder comes back.
    auto picked = run_chooser(GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, false, {});
    if (picked.empty())
        return std::nullopt;
    return picked.front();
}

Result<void> GtkDialogs::ask(const MessageDialog& d, std::function<void(bool)> answer)
{
    // The dialog text is captured by copy, because ask returns before the dialog is built and the
    // caller's MessageDialog may be gone by then.
    run_on_main_thread([d, answer = std::move(answer)]() mutable {
        GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, GTK_BUTTONS_NONE, "%s",
                                                   d.message.c_str());
        gtk_window_set_title(GTK_WINDOW(dialog), d.title.c_str());
        gtk_dialog_add_button(GTK_DIALOG(dialog), d.cancel_label.c_str(), GTK_RESPONSE_CANCEL);
        gtk_dialog_add_button(GTK_DIALOG(dialog), d.ok_label.c_str(), GTK_RESPONSE_OK);
        // The signal handler is a plain function pointer without captures, so the callback travels
        // on the heap as its user data and is deleted once it has been called.
        auto* callback = new std::function<void(bool)>(std::move(answer));
        g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* self, gint response, gpointer data) {
                             auto* cb = static_cast<std::function<void(bool)>*>(data);
                             // Closing the window or pressing cancel both answer false; only the
                             // OK button answers true.
                             bool confirmed = response == GTK_RESPONSE_OK;
                             gtk_widget_destroy(GTK_WIDGET(self));
                             // The dialog is destroyed first, and the answer is handed to
                             // spawn_detached so that it runs on another thread, as
                             // NativeDialogs::ask promises.
                             spawn_detached([cb, confirmed] {
                                 (*cb)(confirmed);
                                 delete cb;
                             });
                         }),
                         callback);
        gtk_widget_show(dialog);
    });
    // The result reports success as soon as the dialog is scheduled, before it is shown or
    // answered.
    return {};
}

}  // namespace orvane::cadre
