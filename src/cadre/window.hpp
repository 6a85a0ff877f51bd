#pragma once
// Web-view windows, one web view each, known by a unique label.

#include "cadre/app.hpp"
#include "cadre/result.hpp"
#include "cadre/url.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

typedef struct _WebKitWebView WebKitWebView;

namespace orvane::cadre {

struct Rgba {
    std::uint8_t r, g, b, a;
};

// True lets the navigation proceed. Every navigation action of the web view
// is submitted, sub-frame loads and redirects included.
using NavigationHandler = std::function<bool(const Url&)>;
// New windows are always refused; the handler hears of each request
// (target links and window.open alike).
using NewWindowHandler = std::function<void(const Url&)>;

class Window {
public:
    Window(AppHandle app, std::string label) : app_(std::move(app)), label_(std::move(label)) {}
    const std::string& label() const { return label_; }

    Result<void> show() const;
    Result<void> set_focus() const;
    Result<void> close() const;
    // The window's web view while it exists; main thread only.
    WebKitWebView* webview_on_main_thread() const;

private:
    AppHandle app_;
    std::string label_;
};

class WindowBuilder {
public:
    WindowBuilder(AppHandle app, std::string label, Url url);

    WindowBuilder& title(std::string title);
    WindowBuilder& inner_size(int width, int height);
    WindowBuilder& min_inner_size(int width, int height);
    // GTK has one theme per process: this asks for the dark one everywhere.
    WindowBuilder& dark_theme();
    // On the window and its web view alike.
    WindowBuilder& background_color(Rgba color);
    // Main frame only, at document start, in the order added.
    WindowBuilder& initialization_script(std::string script);
    WindowBuilder& on_navigation(NavigationHandler handler);
    WindowBuilder& on_new_window(NewWindowHandler handler);

    // From any thread. Fails when the label is taken.
    Result<Window> build();

    struct Settings {
        std::string label;
        Url url;
        std::string title;
        int width = 800, height = 600;
        std::optional<std::pair<int, int>> min_size;
        bool dark = false;
        std::optional<Rgba> background;
        std::vector<std::string> scripts;
        NavigationHandler navigation;
        NewWindowHandler new_window;
    };

private:
    AppHandle app_;
    Settings settings_;
};

}  // namespace orvane::cadre
