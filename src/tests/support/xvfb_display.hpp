#pragma once
// A private X display for the windows of a test, on a number that Xvfb picks,
// and the xdotool runs that look for those windows and drive them.

#include "support/enfant_essai.hpp"

#include <chrono>
#include <string>
#include <vector>

namespace orvane::essai {

class XvfbDisplay {
public:
    // `screen` is WIDTHxHEIGHTxDEPTH. Fails the test when no display comes.
    void start(const std::string& screen);
    void stop() { xvfb_.stop(); }

    // ":N", for DISPLAY.
    const std::string& name() const { return name_; }

    // What xdotool writes on this display, every line of it.
    std::string xdotool(const std::vector<std::string>& args) const;
    // The visible windows whose name matches the extended regular expression `pattern`.
    std::vector<std::string> windows(const std::string& pattern) const;
    // The first of them, looked for until `limit` has passed; empty when none came.
    std::string wait_for_window(const std::string& pattern, std::chrono::seconds limit) const;

private:
    Child xvfb_;
    std::string name_;
};

}  // namespace orvane::essai
