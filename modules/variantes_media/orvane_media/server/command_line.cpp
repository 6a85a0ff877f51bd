/*
 * Turns the argument list into a CommandLine or an exit status. parse_command_line looks only at
 * the first argument: a help flag prints the main help, `ui` hands the rest to parse_ui, and
 * anything else is a usage error. parse_ui walks the remaining arguments and resolves each long
 * option by exact name or unique prefix through long_option. Help returns 0 after writing to
 * standard output; errors return 2 after writing the usage line and message to standard error.
 */
#include "orvane_media/server/command_line.hpp"

#include "orvane_media/text/integer.hpp"

#include <array>
#include <iostream>
#include <optional>
#include <string_view>

namespace orvane {

namespace {

const char* const kMainUsage = "usage: orvane-media [-h] {ui} ...\n";
const char* const kUiUsage = "usage: orvane-media ui [-h] [--port PORT] [--no-open]\n";

const char* const kMainHelp =
    "\n"
    "Orvane · Studio — traitement sur cet ordinateur\n"
    "\n"
    "commandes :\n"
    "  {ui}\n"
    "    ui        Démarrer Studio\n"
    "\n"
    "options :\n"
    "  -h, --help  afficher cette aide et quitter\n";

const char* const kUiHelp =
    "\n"
    "options :\n"
    "  -h, --help   afficher cette aide et quitter\n"
    "  --port PORT  port TCP sur 127.0.0.1 (8765 par défaut)\n"
    "  --no-open    ne pas ouvrir la page dans le navigateur\n";

// Status 2 is the usage-error exit code that parse_command_line passes back to its caller.
int usage_error(const char* usage, const std::string& message)
{
    std::cerr << usage << "orvane-media: erreur : " << message << '\n';
    return 2;
}

int help(const char* usage, const char* text)
{
    std::cout << usage << text << std::flush;
    return 0;
}

// The long option that `name` names exactly or as its only prefix match.
std::optional<std::string_view> long_option(std::string_view name, std::initializer_list<std::string_view> options)
{
    // An exact match is tried first, so an option that is a prefix of another would still resolve.
    // The prefix pass then refuses ambiguity: the name "--" from "--=5" matches all three ui
    // options and yields nothing.
    for (auto option : options)
        if (option == name)
            return option;
    std::optional<std::string_view> found;
    for (auto option : options) {
        if (option.substr(0, name.size()) == name) {
            if (found)
                return std::nullopt;
            found = option;
        }
    }
    return found;
}

bool is_help(std::string_view arg)
{
    // Any unique prefix of --help counts, such as "--he". The size check keeps a bare "--" out,
    // since as a prefix it would match "--help".
    return arg == "-h" || (arg.size() > 2 && arg.substr(0, 2) == "--" && long_option(arg, {"--help"}));
}

std::variant<CommandLine, int> parse_ui(const std::vector<std::string>& args, std::size_t i)
{
    CommandLine line{"ui"};
    for (; i < args.size(); ++i) {
        std::string_view arg = args[i];
        if (arg == "-h")
            return help(kUiUsage, kUiHelp);
        // After ui only long options are accepted; a lone "-", a bare "--" or a positional word is
        // refused.
        if (arg.size() <= 2 || arg.substr(0, 2) != "--")
            return usage_error(kUiUsage, "arguments non reconnus : " + std::string(arg));

        // "--port=9000" splits into the name "--port" and the inline value "9000".
        auto eq = arg.find('=');
        auto name = arg.substr(0, eq);
        std::optional<std::string_view> inline_value;
        if (eq != std::string_view::npos)
            inline_value = arg.substr(eq + 1);

        auto option = long_option(name, {"--help", "--port", "--no-open"});
        if (!option)
            return usage_error(kUiUsage, "arguments non reconnus : " + std::string(arg));
        // Flag options take no value, so "--no-open=1" is an error rather than being ignored.
        if (*option == "--help" || *option == "--no-open") {
            if (inline_value)
                return usage_error(kUiUsage, "argument " + std::string(*option) + " : valeur inattendue '"
                                                 + std::string(*inline_value) + "'");
            if (*option == "--help")
                return help(kUiUsage, kUiHelp);
            line.no_open = true;
            continue;
        }
        std::string value;
        // Without an inline value, the next argument is taken unless it looks like an option: a
        // leading '-' with more characters that read_integer does not accept. A lone "-" is still
        // taken as a value.
        if (inline_value) {
            value = *inline_value;
        } else if (i + 1 < args.size()
                   && !(args[i + 1].size() > 1 && args[i + 1][0] == '-' && !read_integer(args[i + 1]))) {
            value = args[++i];
        } else {
            return usage_error(kUiUsage, "argument --port : une valeur est attendue");
        }
        // Any value read_integer accepts is stored; no port range is applied here.
        auto port = read_integer(value);
        if (!port)
            return usage_error(kUiUsage, "argument --port : entier invalide : '" + value + "'");
        line.port = *port;
    }
    // Options may repeat; the last --port given is the one kept.
    return line;
}

}  // namespace

std::variant<CommandLine, int> parse_command_line(const std::vector<std::string>& args)
{
    // Every branch returns, so only the first argument is ever examined. With no arguments at all,
    // the loop falls through to the missing-command error.
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (is_help(arg))
            return help(kMainUsage, kMainHelp);
        if (arg == "ui")
            return parse_ui(args, i + 1);
        // A dash-led word that is not help is reported as an unknown option, not as a bad command
        // choice.
        if (!arg.empty() && arg[0] == '-')
            return usage_error(kMainUsage, "arguments non reconnus : " + arg);
        return usage_error(kMainUsage, "argument commande : choix invalide : '" + arg + "' (choisir parmi 'ui')");
    }
    return usage_error(kMainUsage, "l’argument suivant est requis : commande");
}

}  // namespace orvane
