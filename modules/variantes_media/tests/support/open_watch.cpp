/*
 * Records which watched files anyone opened. Each watch adds an IN_OPEN inotify watch and keeps
 * its path by watch descriptor, and opened() drains the queue into a set of those paths.
 */
#include "support/open_watch.hpp"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace orvane::test {

OpenWatch::OpenWatch() : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
{
    if (!fd_)
        throw std::system_error(errno, std::generic_category(), "inotify_init1");
}

void OpenWatch::watch(const std::filesystem::path& file)
{
    const int wd = ::inotify_add_watch(fd_.get(), file.c_str(), IN_OPEN);
    if (wd < 0)
        throw std::system_error(errno, std::generic_category(), file.string());
    files_[wd] = file.string();
}

std::set<std::string> OpenWatch::opened()
{
    std::set<std::string> names;
    alignas(inotify_event) char buffer[4096];
    // The non-blocking descriptor makes read fail once the queue is empty, which ends the loop;
    // repeated opens of one file collapse in the set.
    for (ssize_t n; (n = ::read(fd_.get(), buffer, sizeof buffer)) > 0;) {
        for (char* at = buffer; at < buffer + n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(at);
            names.insert(files_.at(event->wd));
            at += sizeof(inotify_event) + event->len;
        }
    }
    return names;
}

}  // namespace orvane::test
