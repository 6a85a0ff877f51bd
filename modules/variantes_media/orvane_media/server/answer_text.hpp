#pragma once
// An answer's text held in blocks, so that a large one is never copied
// whole nor grown in one piece: it takes at most a block more than its size,
// and letting it go allocates nothing.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

// The room of a block, unless one piece alone needs more.
inline constexpr std::size_t kAnswerBlock = 1 << 20;

class AnswerText {
public:
    void append(std::string_view text);
    // Takes the blocks of `rest` after this text's.
    void append(AnswerText&& rest);

    std::size_t size() const { return size_; }
    const std::vector<std::string>& blocks() const { return blocks_; }

private:
    std::vector<std::string> blocks_;
    std::size_t size_ = 0;
};

}  // namespace orvane
