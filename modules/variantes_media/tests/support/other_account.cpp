/*
 * Acts as another account by running programs through setpriv. Each action is one such run, and a
 * non-zero exit becomes a failed expectation naming the command and its output. listing captures a
 * folder's entries, links unfollowed, for comparing before and after an action.
 */
#include "support/other_account.hpp"

#include "support/engine_process.hpp"

#include "orvane_media/engine/system/child_process.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>

namespace orvane::test {

namespace fs = std::filesystem;

namespace {

constexpr const char* kSetpriv = "/usr/bin/setpriv";

// Joins with single spaces and none before the first: {"/bin/rm", "f"} gives "/bin/rm f".
std::string joined(const std::vector<std::string>& args)
{
    std::string text;
    for (const auto& arg : args)
        text += (text.empty() ? "" : " ") + arg;
    return text;
}

}  // namespace

std::string OtherAccount::unavailable()
{
    if (::geteuid() != 0)
        return "acting as another account needs root";
    if (::access(kSetpriv, X_OK) != 0)
        return "acting as another account needs setpriv";
    return {};
}

void OtherAccount::run(const std::vector<std::string>& args) const
{
    std::vector<std::string> command{kSetpriv, "--reuid=" + std::to_string(uid_), "--regid=0", "--clear-groups", "--"};
    command.insert(command.end(), args.begin(), args.end());
    const auto [status, text] = run_program(command);
    EXPECT_EQ(status, 0) << joined(args) << ": " << text;
}

void OtherAccount::move(const fs::path& from, const fs::path& to) const
{
    // -T treats `to` as the final name rather than a folder to move into.
    run({"/bin/mv", "-T", from.string(), to.string()});
}

void OtherAccount::link(const fs::path& target, const fs::path& name) const
{
    run({"/bin/ln", "-s", target.string(), name.string()});
}

void OtherAccount::make_folder(const fs::path& folder) const
{
    run({"/bin/mkdir", folder.string()});
}

void OtherAccount::remove(const fs::path& file) const
{
    run({"/bin/rm", file.string()});
}

std::map<std::string, std::string> listing(const fs::path& folder)
{
    std::map<std::string, std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = fs::relative(entry.path(), folder).string();
        // recursive_directory_iterator does not descend through linked folders by default, and
        // is_symlink looks at the entry itself, so links are reported, never followed.
        if (entry.is_symlink())
            entries[name] = "link to " + fs::read_symlink(entry.path()).string();
        else if (entry.is_directory())
            entries[name] = "folder";
        else
            entries[name] = "file " + read_file(entry.path());
    }
    return entries;
}

}  // namespace orvane::test
