#include "orvane_media/server/sock_diag_link.hpp"

#include "orvane_media/engine/system/system_call.hpp"

#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cstring>

namespace orvane {

std::optional<SockDiagLink> SockDiagLink::open()
{
    FileDescriptor fd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (!fd)
        return std::nullopt;
    // The kernel answers before the request's send returns; the time-out
    // only bounds a wait on a kernel that would not.
    const timeval wait{1, 0};
    if (::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait) != 0)
        return std::nullopt;
    return SockDiagLink(std::move(fd));
}

DiagRequest diag_request(const inet_diag_req_v2& request, std::uint32_t sequence)
{
    DiagRequest message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.header.nlmsg_seq = sequence;
    message.request = request;
    return message;
}

std::optional<inet_diag_msg> SockDiagLink::exact(const inet_diag_req_v2& request)
{
    if (broken_)
        return std::nullopt;
    DiagRequest message = diag_request(request, ++sequence_);
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (retry_on_interrupt([&] {
            return ::sendto(fd_.get(), &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel),
                            sizeof kernel);
        })
        != static_cast<ssize_t>(sizeof message)) {
        broken_ = true;
        return std::nullopt;
    }
    return answer_to(message.header.nlmsg_seq);
}

std::optional<inet_diag_msg> SockDiagLink::answer_to(std::uint32_t sequence)
{
    alignas(nlmsghdr) char answer[8192];
    for (;;) {
        // With MSG_TRUNC the size is the whole datagram's, so a cut one shows.
        const ssize_t size =
            retry_on_interrupt([&] { return ::recv(fd_.get(), answer, sizeof answer, MSG_TRUNC); });
        if (size < 0 || static_cast<std::size_t>(size) > sizeof answer) {
            broken_ = true;  // a time-out too: its answer may still come
            return std::nullopt;
        }
        int left = static_cast<int>(size);
        for (auto* header = reinterpret_cast<nlmsghdr*>(answer); NLMSG_OK(header, left);
             header = NLMSG_NEXT(header, left)) {
            if (header->nlmsg_seq != sequence)
                continue;  // the late answer to an earlier request
            if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY || header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
                return std::nullopt;  // an error: no such socket, or no diagnostics for its kind
            inet_diag_msg found;
            std::memcpy(&found, NLMSG_DATA(header), sizeof found);
            return found;
        }
    }
}

}  // namespace orvane
