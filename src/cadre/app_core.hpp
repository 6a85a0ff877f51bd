#pragma once
// What an application is made of behind its handles. Framework use only.

#include "cadre/app.hpp"
#include "cadre/asset_scope.hpp"
#include "cadre/asset_server.hpp"
#include "cadre/runtime.hpp"
#include "cadre/window.hpp"

#include <map>
#include <mutex>
#include <string>
#include <vector>

typedef struct _GtkWidget GtkWidget;

namespace orvane::cadre {

class AppCore {
public:
    AppCore();

    std::vector<std::unique_ptr<Plugin>> plugins;
    std::map<std::type_index, std::shared_ptr<void>> states;
    CommandHandler command_handler;
    SetupHook setup_hook;
    Context context;
    Runtime runtime;
    AssetScope scope;
    AssetServer asset_server;
    // Known only to the page IPC object of each web view's main frame: a call
    // without it comes from another frame and is refused.
    std::string frame_key;
    std::weak_ptr<AppCore> self;

    // Labels are taken before a window exists, so two builds cannot share one.
    bool reserve_label(const std::string& label);
    void release_label(const std::string& label);
    void window_opened(const std::string& label, GtkWidget* window, WebKitWebView* view);
    void window_closed(const std::string& label);
    bool has_window(const std::string& label);
    // Main thread only.
    GtkWidget* gtk_window(const std::string& label);
    WebKitWebView* webview(const std::string& label);

    void request_exit(int code, bool restart);
    [[noreturn]] void run(RunCallback callback);

private:
    struct Record {
        GtkWidget* window = nullptr;
        WebKitWebView* view = nullptr;
    };
    [[noreturn]] void finish();

    std::mutex windows_mutex_;
    std::map<std::string, Record> windows_;
    RunCallback callback_;
    int exit_code_ = 0;
    bool restart_ = false;
    bool exiting_ = false;
};

}  // namespace orvane::cadre
