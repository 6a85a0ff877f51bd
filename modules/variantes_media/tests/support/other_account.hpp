#pragma once
// Another account of the machine that can write where the user's jobs write:
// a user id that no process runs as, in the user's group, acting through
// programs started with setpriv. Only root can act as it.

#include "support/other_user.hpp"

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace orvane::test {

class OtherAccount {
public:
    // Empty when this account can act here; else why it cannot.
    static std::string unavailable();

    uid_t uid() const { return uid_; }
    // Runs the program `args` as this account, with the user's group 0; a
    // test failure when it fails.
    void run(const std::vector<std::string>& args) const;

    void move(const std::filesystem::path& from, const std::filesystem::path& to) const;
    void link(const std::filesystem::path& target, const std::filesystem::path& name) const;
    void make_folder(const std::filesystem::path& folder) const;
    void remove(const std::filesystem::path& file) const;

private:
    uid_t uid_ = unused_uid();
};

// Every entry under `folder`, links not followed, with what it is: a
// folder, a link and its target, or a file and its bytes.
std::map<std::string, std::string> listing(const std::filesystem::path& folder);

}  // namespace orvane::test
