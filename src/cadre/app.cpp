/*
 * Builds and runs the application. Builder gathers plug-ins, managed state, the command handler
 * and the setup hook into a shared AppCore. build() then starts GTK, the asset endpoint, the
 * page-call key and the IPC scheme, and initialises plug-ins last. App::run hands control to
 * AppCore::run, which queues the setup hook and the ready event for the main thread and blocks in
 * gtk_main. Every exit goes through request_exit, which records the code once and quits the loop;
 * finish then reports exit, optionally spawns a new instance, and ends the process with _exit.
 */
#include "cadre/app.hpp"

#include "cadre/app_core.hpp"
#include "cadre/secret.hpp"
#include "cadre/ipc_scheme.hpp"
#include "cadre/main_thread.hpp"

#include <gtk/gtk.h>
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <thread>

extern char** environ;

namespace orvane::cadre {
namespace {

// On any error this yields an empty string rather than a partial path.
std::string executable_path()
{
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : path.string();
}

// Arguments in /proc/self/cmdline are NUL-separated. For example, "app\0--x\0" gives {"app",
// "--x"}. After the last NUL, start equals the size and the loop stops, so no empty argument is
// added; a missing final NUL is handled by taking the rest of the string.
std::vector<std::string> own_arguments()
{
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    std::size_t start = 0;
    while (start < all.size()) {
        auto end = all.find('\0', start);
        if (end == std::string::npos)
            end = all.size();
        args.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    return args;
}

// The program as it was at start: an update may have replaced the file since.
std::string& start_executable()
{
    static std::string path;
    return path;
}

void start_new_instance()
{
    // argv holds pointers into args, so args must stay alive until posix_spawn has copied them;
    // argv[0] is reused as it was.
    auto args = own_arguments();
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    const std::string& program = start_executable();
    // A failed spawn is only logged; finish still ends this process with its exit code.
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
        std::fprintf(stderr, "failed to restart %s\n", program.c_str());
}

void set_default_icon(const Icon& icon)
{
    // The buffer must be exactly width×height×4 RGBA bytes; for example, 16×16 needs 1024. An
    // empty buffer is refused even when zero dimensions make the product match.
    if (icon.rgba.size() != static_cast<std::size_t>(icon.width) * icon.height * 4 || icon.rgba.empty())
        return;
    GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
    GdkPixbuf* pixbuf =
        gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height, icon.width * 4);
    gtk_window_set_default_icon(pixbuf);
    // The pixbuf holds the bytes and the default icon holds the pixbuf, so dropping both local
    // references here does not free the image.
    g_object_unref(pixbuf);
    g_bytes_unref(bytes);
}

// A hook that throws, for one because the runtime's workers cannot start
// for its first task, fails like one that returns an error.
Result<void> run_setup(const SetupHook& hook, const AppHandle& handle)
{
    // With no hook set, setup counts as successful.
    if (!hook)
        return {};
    try {
        return hook(handle);
    } catch (const std::exception& e) {
        return failure(e.what());
    }
}

}  // namespace

// At least two workers, even when hardware_concurrency reports 0 or 1.
AppCore::AppCore() : runtime(std::max(2u, std::thread::hardware_concurrency())) {}

bool AppCore::reserve_label(const std::string& label)
{
    std::lock_guard lock(windows_mutex_);
    // emplace leaves an existing entry untouched, so false means the label is already reserved or
    // open. The placeholder has null pointers, which has_window treats as no window.
    return windows_.emplace(label, Record{}).second;
}

void AppCore::release_label(const std::string& label)
{
    std::lock_guard lock(windows_mutex_);
    windows_.erase(label);
}

void AppCore::window_opened(const std::string& label, GtkWidget* window, WebKitWebView* view)
{
    std::lock_guard lock(windows_mutex_);
    // Replaces the reserved placeholder with the real widget and view, or adds the label if it was
    // never reserved.
    windows_[label] = Record{window, view};
}

void AppCore::window_closed(const std::string& label)
{
    bool last;
    {
        std::lock_guard lock(windows_mutex_);
        windows_.erase(label);
        // Emptiness is read under the same lock as the erase. A label that is only reserved keeps
        // the table non-empty, so it holds off the exit. The exit request itself runs after the
        // lock is released.
        last = windows_.empty();
    }
    if (last)
        request_exit(0, false);
}

bool AppCore::has_window(const std::string& label)
{
    std::lock_guard lock(windows_mutex_);
    auto it = windows_.find(label);
    // A label reserved but not yet opened reports false.
    return it != windows_.end() && it->second.window;
}

GtkWidget* AppCore::gtk_window(const std::string& label)
{
    std::lock_guard lock(windows_mutex_);
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.window;
}

WebKitWebView* AppCore::webview(const std::string& label)
{
    std::lock_guard lock(windows_mutex_);
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.view;
}

void AppCore::request_exit(int code, bool restart)
{
    // The captured strong reference keeps the core alive until the queued task runs.
    auto self_ref = self.lock();
    run_on_main_thread([this, self_ref, code, restart] {
        // Only the first request takes effect; later exit or restart calls, from any thread, are
        // dropped here on the main thread.
        if (exiting_)
            return;
        exiting_ = true;
        exit_code_ = code;
        restart_ = restart;
        // The callback sees exit_requested while the loop is still running, before it is told to
        // quit.
        callback_(AppHandle(self_ref), RunEvent::exit_requested);
        gtk_main_quit();
    });
}

void AppCore::run(RunCallback callback)
{
    // Stored before the task is queued, since that task calls it.
    callback_ = std::move(callback);
    auto self_ref = self.lock();
    run_on_main_thread([this, self_ref] {
        AppHandle handle(self_ref);
        // A failed or throwing hook ends the process at once with status 101, without the ready or
        // exit events and without a restart.
        if (auto done = run_setup(setup_hook, handle); !done) {
            std::fprintf(stderr, "failed to set up the application: %s\n", done.error().c_str());
            std::fflush(stderr);
            _exit(101);
        }
        callback_(handle, RunEvent::ready);
    });
    // Returns only after a request_exit quits the loop; finish never returns.
    gtk_main();
    finish();
}

void AppCore::finish()
{
    callback_(AppHandle(self.lock()), RunEvent::exit);
    if (restart_)
        start_new_instance();
    // _exit skips the stdio flush that exit would do, so output still buffered is written here.
    std::fflush(stdout);
    std::fflush(stderr);
    // Worker threads may still run: the process ends without unwinding them.
    _exit(exit_code_);
}

void* AppHandle::find_state(std::type_index type) const
{
    // States are keyed by the exact type passed to manage, so asking for a base class finds
    // nothing and throws.
    auto it = core_->states.find(type);
    if (it == core_->states.end())
        throw std::logic_error("state not managed");
    return it->second.get();
}

Runtime& AppHandle::runtime() const
{
    return core_->runtime;
}
AssetScope& AppHandle::asset_scope() const
{
    return core_->scope;
}
const Context& AppHandle::config() const
{
    return core_->context;
}

std::optional<Window> AppHandle::webview_window(std::string_view label) const
{
    std::string text(label);
    // Both unknown labels and labels reserved but not yet opened give nullopt.
    if (!core_->has_window(text))
        return std::nullopt;
    return Window(*this, text);
}

void AppHandle::exit(int code) const
{
    core_->request_exit(code, false);
}
void AppHandle::restart() const
{
    core_->request_exit(0, true);
}

void* find_plugin(const AppCore& core, const std::function<bool(Plugin&)>& is_wanted)
{
    // The first match in registration order wins.
    for (const auto& p : core.plugins)
        if (is_wanted(*p))
            return p.get();
    return nullptr;
}

void App::run(RunCallback callback)
{
    core_->run(std::move(callback));
}

Builder::Builder() : core_(std::make_shared<AppCore>())
{
    // The weak self-reference lets the core create owning handles to itself without keeping itself
    // alive.
    core_->self = core_;
}

Builder& Builder::plugin(std::unique_ptr<Plugin> plugin)
{
    core_->plugins.push_back(std::move(plugin));
    return *this;
}

void Builder::add_state(std::type_index type, std::shared_ptr<void> value)
{
    // A duplicate type throws and keeps the first value.
    if (!core_->states.emplace(type, std::move(value)).second)
        throw std::logic_error("state of this type managed twice");
}

Builder& Builder::invoke_handler(CommandHandler handler)
{
    core_->command_handler = std::move(handler);
    return *this;
}

Builder& Builder::setup(SetupHook hook)
{
    core_->setup_hook = std::move(hook);
    return *this;
}

Result<App> Builder::build(Context context)
{
    adopt_main_thread();
    // Recorded before anything can fail, so a restart uses the executable as it was at build.
    start_executable() = executable_path();
    if (!gtk_init_check(nullptr, nullptr))
        return failure("failed to initialise GTK: cannot open display");
    core_->context = std::move(context);
    if (auto started = core_->asset_server.start(core_->scope); !started)
        return failure(started.error());
    auto key = make_secret();
    if (!key)
        return failure("page calls: " + key.error());
    core_->frame_key = std::move(key).value();
    if (auto registered = register_ipc_scheme(core_); !registered)
        return failure(registered.error());
    set_default_icon(core_->context.default_icon);
    AppHandle handle(core_);
    // Plug-ins initialise in the order they were added, and only once every earlier step has
    // succeeded.
    for (auto& p : core_->plugins)
        p->initialise(handle);
    return App(core_);
}

}  // namespace orvane::cadre
