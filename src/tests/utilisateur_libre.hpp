#pragma once
// A user id that no process on the machine runs as, for a child whose
// process limit must count only its own threads: RLIMIT_NPROC counts every
// process of the real user, and does not bind root.

#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace orvane::essai {

inline std::set<uid_t> uids_en_cours()
{
    std::set<uid_t> uids;
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
        std::ifstream status(e.path() / "status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("Uid:", 0) == 0) {
                uid_t real = 0;
                std::istringstream(line.substr(4)) >> real;
                uids.insert(real);
                break;
            }
    }
    return uids;
}

// Far from the ids of real accounts; varied by process so that two tests
// running at once are unlikely to pick the same.
inline uid_t uid_libre()
{
    auto pris = uids_en_cours();
    uid_t uid = 61000 + static_cast<uid_t>(getpid() % 3000);
    while (pris.count(uid))
        ++uid;
    return uid;
}

}  // namespace orvane::essai
