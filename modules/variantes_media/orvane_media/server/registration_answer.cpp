/*
 * Builds a registration answer as raw JSON text, piece by piece. add_source appends one
 * comma-separated object to sources_. add_ignored writes each ignored entry into the reused entry_
 * buffer, then appends it to ignorees_. text() can be called only on an rvalue, and it wraps both
 * lists in the outer object.
 */
#include "orvane_media/server/registration_answer.hpp"

#include "orvane_media/json.hpp"

namespace orvane {

void RegistrationAnswer::add_source(std::string_view id, std::string_view name, std::int64_t size,
                                    std::string_view type)
{
    if (!sources_.empty())
        sources_ += ", ";
    sources_ += "{\"id\": ";
    append_answer_string(sources_, id);
    sources_ += ", \"name\": ";
    append_answer_string(sources_, name);
    sources_ += ", \"size\": " + std::to_string(size) + ", \"type\": ";
    append_answer_string(sources_, type);
    sources_ += '}';
}

void RegistrationAnswer::add_ignored(std::string_view nom, std::string_view raison)
{
    // Whether ignorees_ is still empty decides if the opening needs a leading comma. assign
    // overwrites entry_ but keeps its capacity from earlier calls.
    entry_.assign(ignorees_.size() == 0 ? "{\"nom\": " : ", {\"nom\": ");
    append_answer_string(entry_, nom);
    entry_ += ", \"raison\": ";
    append_answer_string(entry_, raison);
    entry_ += '}';
    ignorees_.append(entry_);
}

AnswerText RegistrationAnswer::text() &&
{
    AnswerText answer;
    answer.append("{\"sources\": [");
    answer.append(sources_);
    answer.append("], \"ignorees\": [");
    answer.append(std::move(ignorees_));
    answer.append("]}");
    return answer;
}

}  // namespace orvane
