#pragma once
// A file that a child program reaches through a descriptor that the job holds
// open, never through a path that another account could change on the way:
// the child inherits the descriptor and is given "/proc/self/fd/N", or
// "/proc/self/fd/N/name" for a name inside a held folder.

#include <string>
#include <string_view>
#include <utility>

namespace orvane {

// What every path given to a child starts with.
inline constexpr std::string_view kHeldPrefix = "/proc/self/fd/";

class HeldPath {
public:
    // The open file `fd` itself.
    static HeldPath file(int fd);
    // The entry `name` of the open folder `folder`.
    static HeldPath in_folder(int folder, const std::string& name);

    // The descriptor that the child must inherit at its own number.
    int fd() const { return fd_; }
    // The path that the child is given.
    const std::string& text() const { return text_; }

private:
    HeldPath(int fd, std::string text) : fd_(fd), text_(std::move(text)) {}

    int fd_;
    std::string text_;
};

}  // namespace orvane
