#include "cadre/main_thread.hpp"

#include <glib.h>

#include <thread>

namespace orvane::cadre {
namespace {

std::thread::id main_id;

gboolean run_once(gpointer data)
{
    auto* work = static_cast<std::function<void()>*>(data);
    (*work)();
    return G_SOURCE_REMOVE;
}

void destroy(gpointer data)
{
    delete static_cast<std::function<void()>*>(data);
}

}  // namespace

void adopt_main_thread()
{
    main_id = std::this_thread::get_id();
}

bool on_main_thread()
{
    return std::this_thread::get_id() == main_id;
}

void run_on_main_thread(std::function<void()> work)
{
    // An idle source on the default context waits for the loop; invoking the
    // context directly would run on the caller before the loop owns it.
    g_idle_add_full(G_PRIORITY_DEFAULT, run_once, new std::function<void()>(std::move(work)), destroy);
}

}  // namespace orvane::cadre
