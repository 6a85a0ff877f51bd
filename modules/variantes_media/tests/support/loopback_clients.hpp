#pragma once
// Loopback connections whose client end belongs to a chosen user, for the
// checks of who owns a connection.

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <thread>

namespace orvane::test {

// A listening socket on 127.0.0.1, closed with the object.
class Listener {
public:
    Listener();
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    int port() const { return port_; }
    int accept_one() const;

private:
    int fd_ = -1;
    int port_ = 0;
};

// A client that connects from an IPv6 socket through the mapped form of
// 127.0.0.1, as a dual-stack program may.
int connect_mapped(int port);

// Connects from a child process running as `uid` and stays until the
// accepted end closes.
std::thread client_as(uid_t uid, int port, bool mapped);

// The owner of the client end of the accepted connection `fd`, looked up as
// an engine just started does; nothing for another kind of socket.
std::optional<uid_t> owner_of_accepted(int fd);

// No socket of the netlink family can be made in this process any more, as
// on a kernel without socket diagnostics; false when that cannot be set.
bool forbid_netlink();

// Puts another kind of socket in place of each netlink socket of this
// process, so that every request on it fails; how many it replaced.
int replace_netlink_sockets();

// `work` in a child process whose /proc is an empty folder of its own, where
// no table of the kernel can answer and `work` may write tables by hand.
std::string without_proc(const std::function<std::string()>& work);

}  // namespace orvane::test
