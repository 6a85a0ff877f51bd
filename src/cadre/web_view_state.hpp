#pragma once
// What the framework keeps with each of its web views.

#include "cadre/app.hpp"
#include "cadre/window.hpp"

#include <string>
#include <vector>

namespace orvane::cadre {

struct WebViewState {
    AppHandle app;
    std::string label;
    NavigationHandler navigation;
    NewWindowHandler new_window;
    std::vector<std::string> dragged;  // addresses of the drag in progress
    bool dropping = false;
};

// The state of one of our web views, or nothing for any other.
const WebViewState* web_view_state(WebKitWebView* view);

}  // namespace orvane::cadre
