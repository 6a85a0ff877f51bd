/*
 * Opens addresses and reveals files through GLib. Launching always runs on the main thread, and
 * the caller waits for it there. Revealing first asks the session bus's FileManager1 service to
 * show the item, and falls back to launching the item's folder.
 */
#include "cadre/opener.hpp"

#include "cadre/main_thread.hpp"

#include <gio/gio.h>

namespace orvane::cadre {
namespace {

constexpr int DBUS_TIMEOUT_MS = 5000;

Result<void> launch(const std::string& uri)
{
    // Capturing `uri` by reference works because the caller waits until the closure has run.
    return run_on_main_thread_and_wait([&uri]() -> Result<void> {
        GError* error = nullptr;
        if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error))
            return {};
        // Without a GError the text names the address instead.
        std::string text = error ? error->message : "cannot open " + uri;
        if (error)
            g_error_free(error);
        return failure(text);
    });
}

std::string file_uri(const std::filesystem::path& path)
{
    // Gives an empty string when the path cannot become a file URI.
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    std::string out = uri ? uri : "";
    g_free(uri);
    return out;
}

bool show_in_file_manager(const std::string& uri)
{
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus)
        return false;
    const gchar* items[] = {uri.c_str(), nullptr};
    // ShowItems gets the single item URI and an empty second string. No bus, an error reply or the
    // five-second timeout gives false, and the caller then falls back to opening the folder.
    GVariant* reply =
        g_dbus_connection_call_sync(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                    "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", items, ""),
                                    nullptr, G_DBUS_CALL_FLAGS_NONE, DBUS_TIMEOUT_MS, nullptr, nullptr);
    g_object_unref(bus);
    if (!reply)
        return false;
    g_variant_unref(reply);
    return true;
}

}  // namespace

Result<void> OpenerPlugin::open_url(const std::string& url) const
{
    return launch(url);
}

Result<void> OpenerPlugin::reveal_item(const std::filesystem::path& path) const
{
    std::error_code ec;
    auto canonical = std::filesystem::canonical(path, ec);
    if (ec)
        return failure(path.string() + ": " + ec.message());
    if (show_in_file_manager(file_uri(canonical)))
        return {};
    return launch(file_uri(canonical.parent_path()));
}

}  // namespace orvane::cadre
