#pragma once
// What of the engine's state may leave it: the contract version and the
// public error texts.

#include <string>
#include <string_view>

namespace orvane {

inline constexpr int VERSION = 2;

// One of the six public texts, chosen by keyword from an internal text.
std::string message_public(std::string_view internal_text);

}  // namespace orvane
