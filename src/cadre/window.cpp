/*
 * Builds GTK windows, each holding one WebKit web view, and serves their signals. build_on_main
 * runs on the main thread. It reserves the label, injects scripts, attaches a WebViewState to the
 * view under STATE_KEY, connects the handlers and registers the window with AppCore. The handlers
 * find that state through the view: navigation decisions go to the navigation handler, new-window
 * requests are refused and reported, and dropped file URIs widen the asset scope. Window methods
 * look up the GTK window by label on the main thread and wait for the result. WindowBuilder
 * gathers Settings for build.
 */
#include "cadre/window.hpp"

#include "cadre/app_core.hpp"
#include "cadre/ipc.hpp"
#include "cadre/main_thread.hpp"
#include "cadre/web_view_state.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

namespace orvane::cadre {
namespace {

constexpr const char* STATE_KEY = "cadre-state";

// Null for a view that never had state attached.
WebViewState* state_of(gpointer view)
{
    return static_cast<WebViewState*>(g_object_get_data(G_OBJECT(view), STATE_KEY));
}

// Gives nothing when there is no request, no URI, or the URI does not parse.
std::optional<Url> request_url(WebKitNavigationAction* action)
{
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    if (!uri)
        return std::nullopt;
    auto url = parse_url(uri);
    if (!url)
        return std::nullopt;
    return std::move(url).value();
}

void tell_new_window(WebViewState* state, WebKitNavigationAction* action)
{
    auto url = request_url(action);
    if (state->new_window && url)
        state->new_window(*url);
}

// New-window actions are always ignored and reported. For a navigation action, an unparsable
// address or a false from the handler blocks it. Returning FALSE, for responses or when there is
// no handler, leaves WebKit's default decision.
gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer)
{
    WebViewState* state = state_of(view);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        tell_new_window(state, webkit_navigation_policy_decision_get_navigation_action(
                                   WEBKIT_NAVIGATION_POLICY_DECISION(decision)));
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION || !state->navigation)
        return FALSE;
    auto url = request_url(
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision)));
    if (url && state->navigation(*url))
        webkit_policy_decision_use(decision);
    else
        webkit_policy_decision_ignore(decision);
    return TRUE;
}

// window.open() reaches this signal without a policy decision.
GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer)
{
    // Returning null refuses to create the web view.
    tell_new_window(state_of(view), action);
    return nullptr;
}

// Turns each dragged URI into a local path and allows it as a directory or a file. URIs that are
// not file URIs are skipped. Clearing both fields afterwards makes the next drag start empty.
void widen_scope(WebViewState* state)
{
    for (const auto& uri : state->dragged) {
        gchar* path = g_filename_from_uri(uri.c_str(), nullptr, nullptr);
        if (!path)
            continue;
        AssetScope& scope = state->app.asset_scope();
        if (g_file_test(path, G_FILE_TEST_IS_DIR))
            (void)scope.allow_directory(path);
        else
            (void)scope.allow_file(path);
        g_free(path);
    }
    state->dragged.clear();
    state->dropping = false;
}

// WebKit asks for the dragged data while the drag moves, so what a drag
// carries enters the scope only once it is dropped.
void on_drag_data(GtkWidget* view, GdkDragContext*, gint, gint, GtkSelectionData* data, guint, guint, gpointer)
{
    // Each delivery replaces the list of URIs. If the drop has already happened, the data arrived
    // after it and is applied now.
    WebViewState* state = state_of(view);
    state->dragged.clear();
    if (gchar** uris = gtk_selection_data_get_uris(data)) {
        for (gchar** u = uris; *u; ++u)
            state->dragged.emplace_back(*u);
        g_strfreev(uris);
    }
    if (state->dropping)
        widen_scope(state);
}

gboolean on_drag_drop(GtkWidget* view, GdkDragContext*, gint, gint, guint, gpointer)
{
    WebViewState* state = state_of(view);
    // The data may arrive before or after the drop. Setting the flag covers the late case, and a
    // non-empty list covers the early one.
    state->dropping = true;
    if (!state->dragged.empty())
        widen_scope(state);
    // FALSE leaves the drop to the web view's own handling.
    return FALSE;
}

gboolean on_drag_motion(GtkWidget* view, GdkDragContext*, gint, gint, guint, gpointer)
{
    // Any motion means no drop is pending, so a flag from an earlier drag cannot apply this drag's
    // data before it is dropped.
    state_of(view)->dropping = false;
    return FALSE;
}

void on_destroy(GtkWidget*, gpointer data)
{
    // The state arrives as user data, not through the view, and gives the label the core is told
    // is closed.
    auto* state = static_cast<WebViewState*>(data);
    state->app.core().window_closed(state->label);
}

GdkRGBA gdk_color(Rgba c)
{
    // Maps 0–255 channels to 0–1. For example, 128 becomes about 0.502.
    return GdkRGBA{c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0};
}

void paint_window(GtkWidget* window, Rgba c)
{
    GtkCssProvider* css = gtk_css_provider_new();
    char text[128];
    // Alpha is written as a fraction, so a=128 gives 0.5020. The longest text, with 255s and
    // 1.0000, is about 55 characters and fits the buffer.
    std::snprintf(text, sizeof text, "window { background-color: rgba(%d,%d,%d,%.4f); }", c.r, c.g, c.b, c.a / 255.0);
    gtk_css_provider_load_from_data(css, text, -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    // The style context holds its own reference to the provider.
    g_object_unref(css);
}

WebKitUserScript* main_frame_script(const std::string& source)
{
    return webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
}

Result<Window> build_on_main(const AppHandle& app, const WindowBuilder::Settings& s)
{
    AppCore& core = app.core();
    // The label is reserved before anything is created, so a taken label fails without building
    // widgets.
    if (!core.reserve_label(s.label))
        return failure("a window with the label `" + s.label + "` already exists");

    WebKitUserContentManager* scripts = webkit_user_content_manager_new();
    auto add = [scripts](const std::string& source) {
        WebKitUserScript* script = main_frame_script(source);
        webkit_user_content_manager_add_script(scripts, script);
        webkit_user_script_unref(script);
    };
    // The IPC page script is added before the caller's scripts, so it runs first at document
    // start.
    add(ipc_page_script(core.asset_server.base(), core.frame_key));
    for (const auto& source : s.scripts)
        add(source);

    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", webkit_web_context_get_default(),
                                              "user-content-manager", scripts, nullptr));
    g_object_unref(scripts);
    auto* state = new WebViewState{app, s.label, s.navigation, s.new_window, {}, false};
    // The view owns the state: its destroy-notify deletes it when the view is finalized.
    g_object_set_data_full(G_OBJECT(view), STATE_KEY, state, [](gpointer p) { delete static_cast<WebViewState*>(p); });

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), s.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), s.width, s.height);
    if (s.min_size) {
        GdkGeometry hints{};
        hints.min_width = s.min_size->first;
        hints.min_height = s.min_size->second;
        gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    if (s.dark)
        g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
    if (s.background) {
        paint_window(window, *s.background);
        GdkRGBA color = gdk_color(*s.background);
        webkit_web_view_set_background_color(view, &color);
    }

    // These handlers get no user data; each finds the state through the view.
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
    g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data), nullptr);
    g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), nullptr);
    g_signal_connect(view, "drag-motion", G_CALLBACK(on_drag_motion), nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), state);

    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    // The window is registered under its label before the page starts loading.
    core.window_opened(s.label, window, view);
    webkit_web_view_load_uri(view, s.url.serialize().c_str());
    gtk_widget_show_all(window);
    return Window(app, s.label);
}

}  // namespace

const WebViewState* web_view_state(WebKitWebView* view)
{
    return state_of(view);
}

Result<void> Window::show() const
{
    return run_on_main_thread_and_wait([this]() -> Result<void> {
        GtkWidget* w = app_.core().gtk_window(label_);
        if (!w)
            return failure("window `" + label_ + "` is closed");
        gtk_widget_show(w);
        return {};
    });
}

Result<void> Window::set_focus() const
{
    return run_on_main_thread_and_wait([this]() -> Result<void> {
        GtkWidget* w = app_.core().gtk_window(label_);
        if (!w)
            return failure("window `" + label_ + "` is closed");
        // gtk_window_present also shows the window if it is hidden, then raises it.
        gtk_window_present(GTK_WINDOW(w));
        return {};
    });
}

Result<void> Window::close() const
{
    return run_on_main_thread_and_wait([this]() -> Result<void> {
        GtkWidget* w = app_.core().gtk_window(label_);
        if (!w)
            return failure("window `" + label_ + "` is closed");
        // Asks GTK to close the window as the user would. The destroy signal then reaches
        // on_destroy.
        gtk_window_close(GTK_WINDOW(w));
        return {};
    });
}

WebKitWebView* Window::webview_on_main_thread() const
{
    // Does not switch threads; it gives null once the label is no longer known to the core.
    return app_.core().webview(label_);
}

WindowBuilder::WindowBuilder(AppHandle app, std::string label, Url url) : app_(std::move(app))
{
    settings_.label = std::move(label);
    settings_.url = std::move(url);
}

WindowBuilder& WindowBuilder::title(std::string title)
{
    settings_.title = std::move(title);
    return *this;
}
WindowBuilder& WindowBuilder::inner_size(int width, int height)
{
    settings_.width = width;
    settings_.height = height;
    return *this;
}
WindowBuilder& WindowBuilder::min_inner_size(int width, int height)
{
    settings_.min_size = {width, height};
    return *this;
}
WindowBuilder& WindowBuilder::dark_theme()
{
    settings_.dark = true;
    return *this;
}
WindowBuilder& WindowBuilder::background_color(Rgba color)
{
    settings_.background = color;
    return *this;
}
WindowBuilder& WindowBuilder::initialization_script(std::string script)
{
    settings_.scripts.push_back(std::move(script));
    return *this;
}
WindowBuilder& WindowBuilder::on_navigation(NavigationHandler handler)
{
    settings_.navigation = std::move(handler);
    return *this;
}
WindowBuilder& WindowBuilder::on_new_window(NewWindowHandler handler)
{
    settings_.new_window = std::move(handler);
    return *this;
}

Result<Window> WindowBuilder::build()
{
    // The lambda uses this builder's settings by reference, which holds because the call waits for
    // the main thread.
    return run_on_main_thread_and_wait([this] { return build_on_main(app_, settings_); });
}

}  // namespace orvane::cadre
