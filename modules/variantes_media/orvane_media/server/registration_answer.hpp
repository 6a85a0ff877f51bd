#pragma once
// The answer of a registration by path, written as it grows: a folder named
// many times may set aside millions of files, and each costs only its own
// text, never a JSON value.

#include "orvane_media/server/answer_text.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace orvane {

class RegistrationAnswer {
public:
    void add_source(std::string_view id, std::string_view name, std::int64_t size, std::string_view type);
    void add_ignored(std::string_view nom, std::string_view raison);

    // {"sources": [...], "ignorees": [...]}, as dump_answer writes it.
    AnswerText text() &&;

private:
    std::string sources_;  // at most 64 entries
    AnswerText ignorees_;
    std::string entry_;  // the entry being written, its room kept
};

}  // namespace orvane
