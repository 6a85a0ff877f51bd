#pragma once
// The engine's command line: one subcommand, `ui`, with its options.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace orvane {

struct CommandLine {
    std::string commande;
    std::int64_t port = 8765;
    bool no_open = false;
};

// The parsed line, or the exit status after the help (0, on standard
// output) or a usage error (2, on standard error) has been printed.
std::variant<CommandLine, int> parse_command_line(const std::vector<std::string>& args);

}  // namespace orvane
