#pragma once
// Another account of the machine: a user id that no process runs as, and
// requests sent from a child process that runs as it.

#include "support/http_client.hpp"

#include <sys/types.h>

#include <functional>
#include <string>

namespace orvane::test {

// Far from the ids of real accounts, varied by process; none of the
// machine's processes runs as it.
uid_t unused_uid();

// Runs `work` in a child process and gives what it returned, or the text of
// what it threw.
std::string in_child(const std::function<std::string()>& work);

// Runs `work` in a child process that has become `uid` (its group too, no
// supplementary groups) and gives what `work` returned, or the text of what
// it threw; "setresuid failed" when the child cannot become `uid`.
std::string as_user(uid_t uid, const std::function<std::string()>& work);

// Sends `request` from a socket of `uid` and reads the answer until the
// engine closes.
Response send_as(uid_t uid, int port, const std::string& request);

}  // namespace orvane::test
