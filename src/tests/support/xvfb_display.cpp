/*
 * XvfbDisplay starts Xvfb with -displayfd 3, and Child maps its pipe onto fd 3, where Xvfb writes
 * the display number it picked. Each xdotool call is a separate child run through env with DISPLAY
 * set. windows splits the output into window ids, and wait_for_window polls for them every 200 ms.
 */
#include "support/xvfb_display.hpp"

#include <sstream>
#include <thread>

namespace orvane::essai {

void XvfbDisplay::start(const std::string& screen)
{
    // No reset when the last client leaves: a window connecting while the
    // server resets after an xdotool run is dropped with "cannot open display".
    xvfb_ = Child::start({"Xvfb", "-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"}, {}, 3);
    // read_line stops at the newline after the number, so start returns while Xvfb keeps running
    // and holds the pipe open.
    const std::string number = xvfb_.read_line(30s);
    ASSERT_FALSE(number.empty()) << "Xvfb gave no display";
    name_ = ":" + number;
}

std::string XvfbDisplay::xdotool(const std::vector<std::string>& args) const
{
    // env sets DISPLAY for xdotool alone, leaving this process's environment unchanged.
    std::vector<std::string> all = {"env", "DISPLAY=" + name_, "xdotool"};
    all.insert(all.end(), args.begin(), args.end());
    Child c = Child::start(all);
    std::string out = c.read_until_closed(20s);
    // wait_for reaps xdotool, killing it if it is still running after 20 s.
    c.wait_for(20s);
    return out;
}

std::vector<std::string> XvfbDisplay::windows(const std::string& pattern) const
{
    std::vector<std::string> ids;
    std::istringstream lines(xdotool({"search", "--onlyvisible", "--name", pattern}));
    // xdotool prints one window id on each line; empty lines are skipped.
    for (std::string line; std::getline(lines, line);)
        if (!line.empty())
            ids.push_back(line);
    return ids;
}

std::string XvfbDisplay::wait_for_window(const std::string& pattern, std::chrono::seconds limit) const
{
    auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        auto found = windows(pattern);
        if (!found.empty())
            return found.front();
        // The search runs at least once, even with a limit of zero.
        if (std::chrono::steady_clock::now() >= end)
            return "";
        std::this_thread::sleep_for(200ms);
    }
}

}  // namespace orvane::essai
