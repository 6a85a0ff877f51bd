#pragma once
// The application: built once from plug-ins, managed state, one command
// handler, a setup hook and the context; then run on the main thread until
// the process ends. Every command, task and handler holds its own AppHandle.

#include "cadre/context.hpp"
#include "cadre/result.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <typeindex>

namespace orvane::cadre {

class AppCore;
class AssetScope;
class Runtime;
class Window;
struct Invocation;

enum class RunEvent {
    ready,           // the setup hook has run
    exit_requested,  // the last window closed, or an exit or restart was asked for
    exit,            // the event loop has ended; the process ends after the callback
};

class AppHandle {
public:
    explicit AppHandle(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}

    template <class T>
    T& state() const
    {
        return *static_cast<T*>(find_state(typeid(T)));
    }
    template <class T>
    T& plugin() const;

    Runtime& runtime() const;
    AssetScope& asset_scope() const;
    const Context& config() const;
    std::optional<Window> webview_window(std::string_view label) const;

    // Both leave through the ordinary exit: exit events first, then the end
    // of the process, or the start of a new one for a restart.
    void exit(int code = 0) const;
    void restart() const;

    AppCore& core() const { return *core_; }

private:
    void* find_state(std::type_index type) const;

    std::shared_ptr<AppCore> core_;
};

class Plugin {
public:
    virtual ~Plugin() = default;
    // Called once the application is built, on the main thread.
    virtual void initialise(const AppHandle&) {}
};

// True when the handler takes charge of the call and will answer it.
using CommandHandler = std::function<bool(Invocation)>;
using SetupHook = std::function<Result<void>(const AppHandle&)>;
using RunCallback = std::function<void(const AppHandle&, RunEvent)>;

class App {
public:
    explicit App(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}
    AppHandle handle() const { return AppHandle(core_); }
    // Never returns.
    [[noreturn]] void run(RunCallback callback);

private:
    std::shared_ptr<AppCore> core_;
};

class Builder {
public:
    Builder();

    Builder& plugin(std::unique_ptr<Plugin> plugin);
    // One value per type; a second of the same type is a programming error.
    template <class T, class... A>
    Builder& manage(A&&... args)
    {
        add_state(typeid(T), std::make_shared<T>(std::forward<A>(args)...));
        return *this;
    }
    Builder& invoke_handler(CommandHandler handler);
    Builder& setup(SetupHook hook);

    // Needs a display; fails with a description when GTK or the asset
    // endpoint cannot start.
    Result<App> build(Context context);

private:
    void add_state(std::type_index type, std::shared_ptr<void> value);

    std::shared_ptr<AppCore> core_;
};

// Plug-ins are found by their type.
void* find_plugin(const AppCore& core, const std::function<bool(Plugin&)>& is_wanted);

template <class T>
T& AppHandle::plugin() const
{
    void* found = find_plugin(*core_, [](Plugin& p) { return dynamic_cast<T*>(&p) != nullptr; });
    if (!found)
        throw std::logic_error("plug-in not registered");
    return dynamic_cast<T&>(*static_cast<Plugin*>(found));
}

}  // namespace orvane::cadre
