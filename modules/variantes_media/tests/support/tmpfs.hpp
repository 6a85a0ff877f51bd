#pragma once
// A small file system of its own, mounted over a test's folder, to fill up.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace orvane::test {

class Tmpfs {
public:
    // Mounts `bytes` of tmpfs over `folder`; without root, or when the mount
    // fails, nothing is mounted and reason() says why.
    Tmpfs(const std::filesystem::path& folder, std::uintmax_t bytes);
    ~Tmpfs();
    Tmpfs(const Tmpfs&) = delete;
    Tmpfs& operator=(const Tmpfs&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& reason() const { return reason_; }

    // Takes all the free space but `left` bytes.
    void fill_leaving(std::uintmax_t left) const;

private:
    std::filesystem::path folder_;
    bool mounted_ = false;
    std::string reason_;
};

// A little more room than a job of `count` variants of each of `sources`
// asks for before it starts.
std::uintmax_t room_for_job(const std::vector<std::filesystem::path>& sources, int count);

}  // namespace orvane::test
