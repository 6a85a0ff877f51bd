#pragma once
// Page calls: `window.__CADRE_IPC__.invoke(command, args)` in a page becomes
// one Invocation, admitted by the access check, then given to the
// application's command handler. The page's promise resolves with the JSON
// value, or rejects with the error value (a string for our commands).

#include "cadre/app.hpp"
#include "cadre/json.hpp"
#include "cadre/result.hpp"

#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

namespace orvane::cadre {

class Responder;

struct Invocation {
    std::string command;
    Json args;  // always an object
    AppHandle app;
    std::string window;
    std::shared_ptr<Responder> responder;

    // Each call answers at most once; later answers are dropped. A call
    // that nobody answers is rejected when its last copy is gone.
    void resolve(Json value) const;
    void reject(Json error) const;

    // A key that is missing, or a value of another JSON type, gives the
    // framework's argument error.
    template <class T>
    Result<T> arg(std::string_view key) const;
    // Absent and null both give nothing.
    std::optional<Json> optional_arg(std::string_view key) const;

private:
    Failure argument_error(std::string_view key, std::string_view problem) const;
};

template <class T>
Result<T> Invocation::arg(std::string_view key) const
{
    auto it = args.find(key);
    if (it == args.end())
        return argument_error(key, "missing required key");
    if constexpr (std::is_same_v<T, Json>) {
        return *it;
    } else if constexpr (std::is_same_v<T, std::string>) {
        if (!it->is_string())
            return argument_error(key, "expected a string");
        return it->template get<std::string>();
    } else if constexpr (std::is_same_v<T, bool>) {
        if (!it->is_boolean())
            return argument_error(key, "expected a boolean");
        return it->template get<bool>();
    } else if constexpr (std::is_integral_v<T>) {
        if (!it->is_number_integer())
            return argument_error(key, "expected an integer");
        return it->template get<T>();
    } else {
        static_assert(std::is_same_v<T, double>, "unsupported argument type");
        if (!it->is_number())
            return argument_error(key, "expected a number");
        return it->template get<double>();
    }
}

// The framework's page script: defines the page IPC object; it runs first
// in every document of every web view's main frame, and only there, since
// its calls carry `frame_key`.
std::string ipc_page_script(const std::string& asset_base, const std::string& frame_key);

}  // namespace orvane::cadre
