/*
 * Appends text into blocks: a piece joins the last block only if it fits that block's reserved
 * room, and appending another AnswerText moves its block strings across.
 */
#include "orvane_media/server/answer_text.hpp"

#include <algorithm>
#include <iterator>

namespace orvane {

void AnswerText::append(std::string_view text)
{
    // Testing against capacity rather than size means a block never reallocates; a 3 MiB piece
    // opens its own 3 MiB block.
    if (blocks_.empty() || blocks_.back().size() + text.size() > blocks_.back().capacity()) {
        blocks_.emplace_back();
        blocks_.back().reserve(std::max(text.size(), kAnswerBlock));
    }
    blocks_.back() += text;
    size_ += text.size();
}

void AnswerText::append(AnswerText&& rest)
{
    blocks_.reserve(blocks_.size() + rest.blocks_.size());
    std::move(rest.blocks_.begin(), rest.blocks_.end(), std::back_inserter(blocks_));
    size_ += rest.size_;
    rest.blocks_.clear();
    rest.size_ = 0;
}

}  // namespace orvane
