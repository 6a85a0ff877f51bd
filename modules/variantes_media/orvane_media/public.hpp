#pragma once
// What of the engine's state may leave it: the contract version and the
// public error texts.

#include "orvane_media/engine/job/settings.hpp"
#include "orvane_media/json.hpp"

#include <array>
#include <string>
#include <string_view>

namespace orvane {

inline constexpr int VERSION = 2;

// One of the six public texts, chosen by keyword from an internal text with
// the paths that it quotes left out.
std::string message_public(std::string_view internal_text);

// The Studio settings object of a job request as the internal record; the
// variation text seeds it through the per-run key. Throws MediaError.
Settings reglages_internes(const Json& settings, const std::array<unsigned char, 32>& cle_variations);

// What a client may see of a job's internal state.
Json instantane_public(const Json& state);

}  // namespace orvane
