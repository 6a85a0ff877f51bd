#pragma once
// A netlink socket of the kernel's socket diagnostics, kept open from one
// look-up to the next: opening and closing one costs more than the look-up.
//
// A kept socket must never answer for another look-up than its own: each
// answer is matched to its request by sequence number. (Only the kernel, or
// a holder of CAP_NET_ADMIN, may send to such a socket.)

#include "orvane_media/engine/system/file_descriptor.hpp"

#include <linux/inet_diag.h>
#include <linux/netlink.h>

#include <cstdint>
#include <optional>

namespace orvane {

// One look-up's datagram: the request for the socket `request` names, as
// request number `sequence`.
struct DiagRequest {
    nlmsghdr header;
    inet_diag_req_v2 request;
};
DiagRequest diag_request(const inet_diag_req_v2& request, std::uint32_t sequence);

class SockDiagLink {
public:
    // A new socket; nothing when the system gives none.
    static std::optional<SockDiagLink> open();

    // The kernel's record of the one socket that `request` names, or nothing
    // when the kernel has none (or no diagnostics for its kind). A failure of
    // the socket itself gives nothing too and marks the link broken.
    std::optional<inet_diag_msg> exact(const inet_diag_req_v2& request);
    bool broken() const { return broken_; }
    int fd() const { return fd_.get(); }

private:
    explicit SockDiagLink(FileDescriptor fd) : fd_(std::move(fd)) {}
    std::optional<inet_diag_msg> answer_to(std::uint32_t sequence);

    FileDescriptor fd_;
    std::uint32_t sequence_ = 0;
    bool broken_ = false;
};

}  // namespace orvane
