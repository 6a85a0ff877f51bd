#pragma once
// A descriptor owned by one object: closed once, when the owner ends or lets
// it go.

#include <filesystem>
#include <utility>

namespace orvane {

class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() { reset(); }
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    // Closes the descriptor now, if there is one.
    void reset();
    // Closes it now and reports the failure of the close, where a full disk
    // may show itself only then: OsError on `path`.
    void close(const std::filesystem::path& path);

private:
    int fd_ = -1;
};

}  // namespace orvane
