// Requests that need more memory than the engine may have end in an answer
// or a closed connection, never in the end of the engine: the real engine
// under an address-space limit, and the body reader with no memory left.
#include "support/public_texts.hpp"
#include "support/running_engine.hpp"
#include "support/scratch_folder.hpp"

#include "orvane_media/json.hpp"
#include "orvane_media/server/connection_thread.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <new>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace orvane::test;

// The sanitizers reserve terabytes of shadow memory at start: no engine or
// test of theirs runs under an address-space limit.
#ifdef ORVANE_SANITIZED
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

constexpr std::uint64_t kAddressSpace = 512ULL << 20;
// Empty files whose long names make every entry set aside cost its text.
constexpr int kFiles = 20000;
const std::string kSetAside = R"("raison": "format non pris en charge"})";

std::size_t count_of(const std::string& text, const std::string& piece)
{
    std::size_t n = 0;
    for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size()))
        ++n;
    return n;
}

class ExhaustedMemory : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (kSanitized)
            GTEST_SKIP() << "no sanitizer runs under an address-space limit";
        const std::string padding(200, 'n');
        for (int i = 0; i < kFiles; ++i) {
            const fs::path file = folder_ / (std::to_string(i) + padding + ".txt");
            int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            ASSERT_GE(fd, 0) << file;
            ::close(fd);
        }
        engine_ = std::make_unique<EngineRun>(tmp_.path().string(), 0, Environment{},
                                              std::vector<std::string>{"/usr/bin/prlimit",
                                                                       "--as=" + std::to_string(kAddressSpace)});
    }

    // {"paths": [the folder, `times` over]}
    std::string naming_the_folder(int times) const
    {
        orvane::Json paths = orvane::Json::array();
        for (int i = 0; i < times; ++i)
            paths.push_back(folder_.path().string());
        return orvane::dump_answer(orvane::Json{{"paths", paths}});
    }

    ScratchFolder tmp_, folder_;
    std::unique_ptr<EngineRun> engine_;
};

TEST_F(ExhaustedMemory, ARegistrationBeyondTheLimitLeavesTheEngineServing)
{
    // The first answer fits in the limit as text, not as JSON values; the
    // second does not fit at all.
    for (int times : {15, 100}) {
        SCOPED_TRACE(std::to_string(times) + " times");
        const Response r = engine_->post("/api/sources", naming_the_folder(times));
        if (times == 15) {
            EXPECT_EQ(r.status, 200) << r.raw.substr(0, 200);
            EXPECT_EQ(count_of(r.body, kSetAside), static_cast<std::size_t>(kFiles) * times);
        } else if (!r.raw.empty()) {
            EXPECT_EQ(r.body, kGeneral) << r.status_line;
        }
        ASSERT_TRUE(engine_->process().running()) << engine_->process().stderr_text();
        EXPECT_EQ(engine_->get("/api/info", engine_->token_header()).status, 200);
    }
    engine_->process().signal(SIGTERM);
    EXPECT_EQ(engine_->process().wait_exit(), 0) << engine_->process().stderr_text();
}

// Leaves the process a little more address space than it uses, fills it,
// gives `spare` bytes back and reads `body` with what is left: the reader
// fails part-way for want of memory, and the part it had built must go
// without allocating (a value that allocates as it goes would end the
// process right there). Exits 0 when the failure came out as bad_alloc.
[[noreturn]] void read_without_memory(const std::string& body, std::size_t spare)
{
    std::size_t pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    const rlim_t used = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE));
    const rlimit limit{used + (64 << 20), used + (64 << 20)};
    std::vector<std::pair<void*, std::size_t>> held;
    held.reserve(1 << 16);
    if (::setrlimit(RLIMIT_AS, &limit) != 0)
        std::_Exit(2);
    for (std::size_t size = 1 << 20; size >= 16; size /= 2)
        while (void* p = std::malloc(size))
            held.emplace_back(p, size);
    for (std::size_t given = 0; given < spare && !held.empty(); held.pop_back()) {
        std::free(held.back().first);
        given += held.back().second;
    }
    try {
        orvane::parse_json(body);
    } catch (const std::bad_alloc&) {
        std::_Exit(0);
    }
    std::_Exit(3);  // it all fitted: nothing was tried
}

TEST(ExhaustedMemoryReader, ABodyReadWithoutMemoryFailsAndLeavesTheProcess)
{
    if (kSanitized)
        GTEST_SKIP() << "no sanitizer runs under an address-space limit";
    // Each element allocates: ten thousand of them need far more than is given back.
    std::string body = "{\"paths\": [";
    for (int i = 0; i < 10000; ++i)
        body += i ? ", []" : "[]";
    body += "]}";
    EXPECT_EXIT(read_without_memory(body, 128 << 10), ::testing::ExitedWithCode(0), "");
}

}  // namespace
