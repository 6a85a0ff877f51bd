// Uploads at the same time on the running engine: each within its own
// reservation, every refusal leaving nothing behind.
#include "support/public_texts.hpp"
#include "support/running_engine.hpp"

#include "orvane_media/json.hpp"
#include "orvane_media/server/server.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace {

using orvane::test::kGeneral;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvane::Json;
using orvane::test::Response;

// Size of each of the twenty concurrent uploads, 50 MiB; the held reservations leave room for
// exactly ten of them.
constexpr std::int64_t kFifty = 50 * 1048576;

// Body bytes of upload `k`: byte `o` is (o + k) % 251.
const std::string& pattern_block()
{
    // The block is 1 MiB plus 251 bytes, so a window of up to 1 MiB starting at any offset from 0
    // to 250 always fits inside it.
    static const std::string block = [] {
        std::string b(1048576 + 251, '\0');
        for (std::size_t i = 0; i < b.size(); ++i)
            b[i] = static_cast<char>(i % 251);
        return b;
    }();
    return block;
}

// Because byte i of the block is i % 251, a window starting at (offset + k) % 251 continues the
// pattern. For example, offset 300 and k 2 start at 51, which equals (300 + 2) % 251. Both callers
// ask for at most 1 MiB.
std::string_view pattern(int k, std::int64_t offset, std::size_t size)
{
    return std::string_view(pattern_block()).substr(static_cast<std::size_t>((offset + k) % 251), size);
}

// Compares the file with the pattern chunk by chunk. A file that cannot be opened reads nothing,
// so it passes only when length is 0.
bool holds_pattern(const fs::path& file, int k, std::int64_t length)
{
    std::ifstream in(file, std::ios::binary);
    std::string block(1048576, '\0');
    std::int64_t offset = 0;
    // On the last, partial chunk read() returns false while gcount() is still positive, so that
    // chunk is compared too; the next read yields 0 and ends the loop.
    while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0) {
        auto n = static_cast<std::size_t>(in.gcount());
        if (std::string_view(block).substr(0, n) != pattern(k, offset, n))
            return false;
        offset += static_cast<std::int64_t>(n);
    }
    // Catches a file that matches its pattern but is shorter or longer than expected.
    return offset == length;
}

// One PUT of `length` bytes of pattern `k`, then `extra` bytes beyond its
// Content-Length; the answer is read while sending, so that an early refusal
// is seen, and sending stops there.
class Upload {
public:
    // Only the header is sent here. The socket then turns non-blocking, so send_some can send and
    // read in turns without stalling on either.
    Upload(int port, const std::string& token, const std::string& name, std::int64_t length, int k,
           std::int64_t extra = 0)
        : fd_(orvane::test::open_connection(port)), length_(length), k_(k), extra_(extra)
    {
        std::string head = "PUT /api/import?name=" + name + " HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(port)
                           + "\r\nX-Orvane-Token: " + token + "\r\nContent-Length: " + std::to_string(length)
                           + "\r\n\r\n";
        orvane::test::send_all(fd_, head);
        ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
    }
    // The connection closes when the Upload is destroyed, which ends any body still unsent.
    ~Upload()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    // Sends up to `budget` more bytes (all by default); false once there is
    // nothing more to send.
    bool send_some(std::int64_t budget = INT64_MAX)
    {
        // Stops when the budget is spent, when a reply or an error has stopped sending, or once
        // the Content-Length bytes plus the extra bytes are all out.
        while (budget > 0 && sending_ && sent_ < length_ + extra_) {
            // Reading is checked before writing in each turn, so a refusal that arrives mid-body
            // stops the next send.
            pollfd pfd{fd_, POLLIN | POLLOUT, 0};
            ::poll(&pfd, 1, 1000);
            if (pfd.revents & (POLLIN | POLLHUP | POLLERR))
                receive();
            // When the socket is not writable, the loop polls again with the budget untouched.
            if (!sending_ || !(pfd.revents & POLLOUT))
                continue;
            // Each step sends the least of what is left, 1 MiB and the budget. A budget of 1 from
            // the trickle thread sends a single byte.
            auto n = static_cast<std::size_t>(std::min<std::int64_t>({length_ + extra_ - sent_, 1048576, budget}));
            // The bytes come from the pattern at offset sent_, so a partial send resumes the
            // pattern exactly. MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE.
            ssize_t done = ::send(fd_, pattern(k_, sent_, n).data(), n, MSG_NOSIGNAL);
            // Only the bytes the kernel accepted advance sent_ and use up the budget.
            if (done > 0) {
                sent_ += done;
                budget -= done;
            } else if (errno != EAGAIN && errno != EINTR) {
                // EAGAIN and EINTR are retried on the next turn; any other error ends the sending
                // for good.
                sending_ = false;
            }
        }
        // True while body remains and nothing has stopped the sending; the interleaving loop in
        // the second test relies on this.
        return sending_ && sent_ < length_ + extra_;
    }
    Response answer()
    {
        // Sends the whole remaining body unless a reply already stopped it, then collects the
        // reply.
        send_some();
        return rest_of_answer();
    }
    // Ends the body early and reads the refusal.
    Response abandon()
    {
        ::shutdown(fd_, SHUT_WR);
        // Marks sending as over, so later send_some calls return at once.
        sending_ = false;
        return rest_of_answer();
    }

private:
    // Reads until the peer closes or 30 seconds pass without data, then parses whatever raw bytes
    // have arrived.
    Response rest_of_answer()
    {
        // ended_ is set by receive() when the peer closes or a read fails.
        while (!ended_) {
            pollfd pfd{fd_, POLLIN, 0};
            if (::poll(&pfd, 1, 30000) <= 0)
                break;
            receive();
        }
        return orvane::test::parse_response(raw_);
    }

    // Drains every byte available on the non-blocking socket into raw_. recv returns -1 with
    // EAGAIN once nothing is left.
    void receive()
    {
        char buf[4096];
        ssize_t n;
        while ((n = ::recv(fd_, buf, sizeof buf, 0)) > 0)
            raw_.append(buf, static_cast<std::size_t>(n));
        // A return of 0 means the peer closed; any error other than EAGAIN also ends the exchange.
        if (n == 0 || (n < 0 && errno != EAGAIN)) {
            ended_ = true;
            sending_ = false;
        } else if (!raw_.empty()) {
            sending_ = false;  // refused before the body: stop sending
        }
    }

    // The connection to the engine, opened in the constructor.
    int fd_;
    std::int64_t length_;
    int k_;
    std::int64_t extra_;
    // Body bytes accepted so far, counting the extra bytes beyond Content-Length.
    std::int64_t sent_ = 0;
    // sending_ turns false on a reply, an error or abandon(); ended_ turns false to true only in
    // receive().
    bool sending_ = true, ended_ = false;
    // The raw reply as received, parsed once the reading ends.
    std::string raw_;
};

// Runs against a live engine through RunningEngine's port_, token_ and upload_folder(). Holders
// are uploads whose bodies never end, used to fill the session's reservations.
class Uploads : public orvane::test::RunningEngine {
protected:
    // Releasing here stops the trickle thread and closes the held connections even when a test
    // fails partway.
    void TearDown() override { release_holders(); }

    // Each upload in progress or finished shows as a file in the upload folder, and the tests
    // count these files.
    std::set<std::string> upload_files()
    {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(upload_folder()))
            names.insert(entry.path().filename().string());
        return names;
    }
    void wait_for_files(std::size_t count)
    {
        // Polls for up to 1000 × 10 ms, about ten seconds.
        for (int i = 0; i < 1000 && upload_files().size() < count; ++i)
            std::this_thread::sleep_for(10ms);
        // The assertion needs the exact count, so extra files fail too. Being a helper, it returns
        // only from this function.
        ASSERT_EQ(upload_files().size(), count);
    }
    // Uploads whose bodies never end hold `bytes` of reservations; their
    // copies are begun once the reservations are made. A byte a second keeps
    // each of them from timing out.
    void hold(std::int64_t bytes)
    {
        // Files already present are counted first, so only the new holders' copies are waited for.
        std::size_t before = upload_files().size();
        std::size_t count = 0;
        // Splits the bytes into uploads of at most MAX_UPLOAD each. For example, 2.5 × MAX_UPLOAD
        // gives three holders: MAX, MAX and half of MAX.
        for (; bytes > 0; ++count) {
            auto part = std::min<std::int64_t>(bytes, orvane::MAX_UPLOAD);
            // Each holder announces its share as Content-Length but only ever receives trickled
            // bytes.
            auto holder = std::make_unique<Upload>(port_, token_, "held.mov", part, 0);
            // The lock is needed because a trickle thread from an earlier hold() may be walking
            // holders_ already.
            std::lock_guard guard(holders_lock_);
            holders_.push_back(std::move(holder));
            bytes -= part;
        }
        // One copy per holder shows that each reservation was granted before hold() returns.
        wait_for_files(before + count);
        // Only one trickle thread runs; holders added by later calls are picked up by it.
        if (!trickle_.joinable())
            trickle_ = std::thread([this] {
                while (!stop_trickle_) {
                    {
                        std::lock_guard guard(holders_lock_);
                        for (auto& holder : holders_)
                            holder->send_some(1);
                    }
                    // The trickle thread checks the stop flag once per second, so stopping can
                    // take about that long.
                    std::this_thread::sleep_for(1s);
                }
            });
    }
    // The held uploads end early: each refused once its partial copy is
    // deleted and its reservation given back.
    void release_holders()
    {
        // The flag is set before the join so the loop ends after its current sleep.
        stop_trickle_ = true;
        if (trickle_.joinable())
            trickle_.join();
        // Cleared so a later hold() can start a new trickle thread.
        stop_trickle_ = false;
        // The holders are moved out under the lock; abandoning them then needs no lock, because
        // the thread has already been joined.
        std::vector<std::unique_ptr<Upload>> holders;
        {
            std::lock_guard guard(holders_lock_);
            holders.swap(holders_);
        }
        for (auto& holder : holders)
            EXPECT_EQ(holder->abandon().body, kGeneral);
    }
    // `upload_bytes` is exactly `expected`: with everything up to one byte
    // below the session limit held, one byte more fits and a second does not.
    void expect_upload_bytes(std::int64_t expected)
    {
        // Holds everything but expected + 1 bytes. If exactly expected bytes are really counted,
        // one byte of room remains: with expected 500 MiB, the hold is MAX_SESSION_BYTES − 500 MiB
        // − 1.
        hold(orvane::MAX_SESSION_BYTES - expected - 1);
        Response fits = put("/api/import?name=probe.png", "x");
        // The second one-byte probe needs a byte that is no longer there.
        Response over = put("/api/import?name=probe.png", "x");
        EXPECT_EQ(fits.status, 201) << "more than " << expected << " held: " << fits.body;
        EXPECT_EQ(over.body, kGeneral) << "less than " << expected << " held";
        release_holders();
        // The accepted probe is removed so its byte does not count in later checks of registered
        // bytes.
        if (fits.status == 201)
            post("/api/sources/remove", orvane::dump_answer(Json{{"ids", {orvane::parse_json(fits.body)["id"]}}}));
    }
    // Sums the size field of every import listed by /api/info.
    std::int64_t registered_bytes()
    {
        std::int64_t sum = 0;
        Json info = orvane::parse_json(get("/api/info", token_header()).body);
        for (const auto& record : info["imports"])
            sum += record["size"].get<std::int64_t>();
        return sum;
    }
    void wait_for_files_exactly(const std::set<std::string>& expected)
    {
        // Polls for up to 500 × 10 ms for the folder to hold exactly these names.
        for (int i = 0; i < 500 && upload_files() != expected; ++i)
            std::this_thread::sleep_for(10ms);
        EXPECT_EQ(upload_files(), expected);
    }

    // Guards holders_ between the test thread and the trickle thread.
    std::mutex holders_lock_;
    std::vector<std::unique_ptr<Upload>> holders_;
    std::thread trickle_;
    // Atomic because the trickle thread reads it while the test thread sets it.
    std::atomic<bool> stop_trickle_{false};
};

TEST_F(Uploads, TwentyOfFiftyMegabytesWithRoomForTen)
{
    // Leaves exactly 10 × kFifty free, so ten of the twenty 50 MiB uploads can be reserved.
    hold(orvane::MAX_SESSION_BYTES - 10 * kFifty);
    // Snapshot of the holders' copies, used to tell them apart from the clips' copies.
    std::set<std::string> holder_files = upload_files();

    std::vector<Response> answers(20);
    std::vector<std::thread> clients;
    for (int k = 0; k < 20; ++k)
        clients.emplace_back([&, k] {
            // Each thread writes only its own element, which is why no lock is taken.
            answers[static_cast<std::size_t>(k)] =
                Upload(port_, token_, "clip-" + std::to_string(k) + ".mp4", kFifty, k).answer();
        });
    for (auto& client : clients)
        client.join();

    std::set<std::string> copies = holder_files;
    int registered = 0;
    for (int k = 0; k < 20; ++k) {
        const Response& r = answers[static_cast<std::size_t>(k)];
        if (r.status == 201) {
            ++registered;
            Json answer = orvane::parse_json(r.body);
            EXPECT_EQ(answer["name"], "clip-" + std::to_string(k) + ".mp4");
            EXPECT_EQ(answer["size"], kFifty);
            // The copy is named by the returned id plus the uploaded name's extension.
            std::string copy = answer["id"].get<std::string>() + ".mp4";
            copies.insert(copy);
            EXPECT_TRUE(holds_pattern(fs::path(upload_folder()) / copy, k, kFifty)) << k;
        } else {
            // A refusal must come as status 400 with the general text.
            EXPECT_EQ(r.status, 400) << k;
            EXPECT_EQ(r.body, kGeneral) << k;
        }
    }
    // Exactly ten shows the room was neither oversold nor left unused.
    EXPECT_EQ(registered, 10);
    EXPECT_EQ(upload_files(), copies);  // nothing of a refused upload

    release_holders();
    std::set<std::string> kept;
    for (const auto& name : copies)
        if (!holder_files.count(name))
            kept.insert(name);
    // Once the holders are released their partial copies go away, leaving only the registered
    // clips.
    wait_for_files_exactly(kept);
    // Ten registered clips of 50 MiB each, 500 MiB in all.
    EXPECT_EQ(registered_bytes(), 10 * kFifty);
    // Checks that the released holders' reservations and those of the refused clips were all given
    // back, so only the registered 500 MiB still counts.
    expect_upload_bytes(10 * kFifty);
}

TEST_F(Uploads, TwoAtOnceEachWithinItsReservation)
{
    // 3 MiB + 7 is not a multiple of the 256 KiB steps below, so the last body step before the
    // extra bytes is partial.
    constexpr std::int64_t size = 3 * 1048576 + 7;
    struct Case {
        // room is the free space in the session this round; registered is how many of the two
        // uploads must succeed.
        std::int64_t room;
        int registered;
    };
    // Registered copies stay counted against the session, so each round's hold subtracts what
    // earlier rounds registered.
    std::int64_t held_before = 0;
    // Round one has room for both uploads. Round two has 1.5 × size free, so only one fits.
    for (const Case& c : {Case{2 * size, 2}, Case{size + size / 2, 1}}) {
        // In round two held_before is 2 × size, so this holds MAX_SESSION_BYTES − 3.5 × size.
        hold(orvane::MAX_SESSION_BYTES - held_before - c.room);
        std::size_t files = upload_files().size();
        // Both more than their Content-Length, interleaved block by block.
        Upload a(port_, token_, "a.png", size, 1, 1048576);
        Upload b(port_, token_, "b.png", size, 2, 1048576);
        if (c.registered == 2)
            wait_for_files(files + 2);  // both copies begun: both reserved at once
        // The bitwise | runs both send_some calls on every pass, interleaving 256 KiB slices; the
        // loop ends when neither has anything left to send.
        while (a.send_some(262144) | b.send_some(262144)) {
        }
        // Keyed by pattern, so each copy is checked against the bytes its own upload sent.
        std::map<int, Response> answers{{1, a.answer()}, {2, b.answer()}};
        int registered = 0;
        for (auto& [k, r] : answers) {
            if (r.status != 201) {
                EXPECT_EQ(r.body, kGeneral) << k;
                continue;
            }
            ++registered;
            Json answer = orvane::parse_json(r.body);
            EXPECT_EQ(answer["size"], size);
            // The copy must hold exactly size bytes of its pattern; the bytes past Content-Length
            // must not reach it.
            EXPECT_TRUE(holds_pattern(fs::path(upload_folder()) / (answer["id"].get<std::string>() + ".png"), k, size))
                << k;
        }
        EXPECT_EQ(registered, c.registered) << c.room;
        release_holders();
        // The bytes registered this round stay counted in the next round.
        held_before += registered * size;
        EXPECT_EQ(registered_bytes(), held_before);
        expect_upload_bytes(held_before);
    }
}

}  // namespace
