// The child-program runner of a job: one child at a time, with a watchdog for
// cancellation and time-outs, FFmpeg's progress lines turned into the job's
// progress, and a failed child turned into the end of its error output.

#include "orvane_media/engine/job/batch.hpp"
#include "orvane_media/engine/system/child_run.hpp"
#include "orvane_media/engine/system/errors.hpp"
#include "orvane_media/engine/system/file_descriptor.hpp"
#include "orvane_media/engine/system/system_call.hpp"
#include "orvane_media/text/utf8.hpp"
#include "orvane_media/text/integer.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <string_view>
#include <thread>

namespace orvane {

namespace {

using namespace std::chrono_literals;

constexpr std::size_t kTailBytes = 2500;
constexpr std::size_t kTailChars = 1200;

// A file with no name, for a child's error output; gone when closed.
class AnonymousFile {
public:
    AnonymousFile()
    {
        std::string folder = std::filesystem::temp_directory_path().string();
        fd_ = FileDescriptor(open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
        if (!fd_) {
            std::string name = folder + "/orvane-stderr-XXXXXX";
            fd_ = FileDescriptor(mkostemp(name.data(), O_CLOEXEC));
            if (!fd_)
                throw OsError(errno, folder);
            unlink(name.c_str());
        }
    }

    int fd() const { return fd_.get(); }

    std::string tail(std::size_t bytes) const
    {
        struct stat info {};
        if (fstat(fd_.get(), &info) != 0)
            return {};
        auto size = static_cast<std::size_t>(info.st_size);
        std::size_t start = size > bytes ? size - bytes : 0;
        std::string out(size - start, '\0');
        const ssize_t got = read_full_at(fd_.get(), out.data(), out.size(), static_cast<off_t>(start));
        out.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
        return out;
    }

private:
    FileDescriptor fd_;
};

// The last characters of the last bytes of a failed child's error output;
// a write that found no room says so.
std::string failure_text(const AnonymousFile& errors)
{
    return marking_no_room("FFmpeg/ffprobe : " + last_code_points(decode_lossy(errors.tail(kTailBytes)), kTailChars));
}

// "out_time_us=<microseconds>" gives the share of `duration` done so far.
void record_progress(Batch& job, std::string_view line, double duration)
{
    constexpr std::string_view key = "out_time_us=";
    if (!line.starts_with(key))
        return;
    auto value = read_integer(line.substr(key.size()));
    if (!value)
        return;  // FFmpeg writes N/A before the first frame
    double fraction = std::min(0.98, std::max(0.0, static_cast<double>(*value) / 1000000.0 / duration));
    job.update({{"fraction", fraction == 0 ? Json(0) : Json(fraction)}, {"phase", "Encodage"}});
}

// FFmpeg's progress lines as they come, each one turned into the job's
// progress; a last line without its end counts too.
class ProgressLines {
public:
    ProgressLines(Batch& job, double duration) : job_(job), duration_(duration) {}

    void take(std::string_view bytes)
    {
        pending_.append(bytes);
        std::size_t begin = 0;
        for (std::size_t end; (end = pending_.find('\n', begin)) != std::string::npos; begin = end + 1)
            record_progress(job_, std::string_view(pending_).substr(begin, end + 1 - begin), duration_);
        pending_.erase(0, begin);
    }

    void finish()
    {
        if (!pending_.empty())
            record_progress(job_, pending_, duration_);
    }

private:
    Batch& job_;
    double duration_;
    std::string pending_;
};

// The kept output with `capture`; else the progress, when there is a duration.
ChildRun read_output(Batch& job, ChildProcess& child, bool capture, std::optional<double> duration)
{
    if (capture)
        return run_to_end(child);
    if (!duration || *duration == 0)
        return run_to_end(child, {}, [](std::string_view) {});
    ProgressLines lines(job, *duration);
    ChildRun run = run_to_end(child, {}, [&](std::string_view bytes) { lines.take(bytes); });
    lines.finish();
    return run;
}

// The kernel's parent-death signal, asked for through util-linux's setpriv:
// a job's child then ends with the engine, a killed engine too, instead of
// encoding on for hours into a folder that nobody reads any more.
constexpr const char* kSetpriv = "/usr/bin/setpriv";

// 0 when `path` is a program that can be started, else why not.
int startable(const std::string& path)
{
    struct stat info {};
    if (stat(path.c_str(), &info) != 0)
        return errno;
    return S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0 ? 0 : EACCES;
}

// The program that a search-path start would find for `name`, so that a
// missing or unusable program stays the system's error and not setpriv's.
std::string program_path(const std::string& name)
{
    if (name.find('/') != std::string::npos) {
        if (int err = startable(name))
            throw OsError(err, name);
        return name;
    }
    const char* search = std::getenv("PATH");
    std::string_view folders = search ? search : "/bin:/usr/bin";
    int err = ENOENT;
    for (std::size_t begin = 0; begin <= folders.size();) {
        std::size_t end = std::min(folders.find(':', begin), folders.size());
        std::string folder(folders.substr(begin, end - begin));
        std::string candidate = (folder.empty() ? "." : folder) + "/" + name;
        int found = startable(candidate);
        if (found == 0)
            return candidate;
        if (found == EACCES)
            err = EACCES;
        begin = end + 1;
    }
    throw OsError(err, name);
}

std::vector<std::string> ending_with_engine(const std::vector<std::string>& args)
{
    if (access(kSetpriv, X_OK) != 0)
        return args;
    std::vector<std::string> wrapped{kSetpriv, "--pdeathsig", "KILL", "--", program_path(args.at(0))};
    wrapped.insert(wrapped.end(), args.begin() + 1, args.end());
    return wrapped;
}

// What one child's watchdog shares with its runner; held by both, since a
// watchdog still busy when the runner gives up on it ends by itself.
struct Watch {
    Event watchdog_stop;
    Event timed_out;
    Event finished;
};

void watch_child(const std::shared_ptr<Batch>& job, const std::shared_ptr<ChildProcess>& child, Watch& watch,
                 double timeout)
{
    const auto started = std::chrono::steady_clock::now();
    while (!watch.watchdog_stop.wait_for(100ms)) {
        const bool stopping = job->stop.is_set();
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
        if (!stopping && elapsed.count() <= timeout)
            continue;
        if (!stopping)
            watch.timed_out.set();
        if (child->running()) {
            child->signal(SIGTERM);
            if (!child->wait_for(2s))
                child->signal(SIGKILL);
        }
        return;
    }
}

void start_watchdog(std::shared_ptr<Batch> job, std::shared_ptr<ChildProcess> child, std::shared_ptr<Watch> watch,
                    double timeout)
{
    try {
        std::thread([job, child, watch, timeout] {
            pthread_setname_np(pthread_self(), ("watch-" + job->id.substr(0, 8)).c_str());
            watch_child(job, child, *watch, timeout);
            watch->finished.set();
        }).detach();
    } catch (...) {
        watch->finished.set();
        throw;
    }
}

}  // namespace

std::string Batch::run(const std::vector<std::string>& args, std::optional<double> duration, bool capture,
                       double timeout, const std::vector<int>& passed)
{
    if (stop.is_set())
        throw Cancelled();
    if (before_open)
        before_open();

    const std::vector<std::string> command = ending_with_engine(args);
    AnonymousFile errors;
    std::shared_ptr<ChildProcess> child;
    {
        // Starting and recording are one step, so a cancel either finds the
        // child or is seen right after the start.
        std::lock_guard guard(lock_);
        child = std::make_shared<ChildProcess>(command, errors.fd(), std::nullopt, passed);
        process_ = child;
        if (stop.is_set())
            child->signal(SIGTERM);
    }

    auto watch = std::make_shared<Watch>();
    std::string output;
    int status = 0;
    std::exception_ptr failure;
    try {
        start_watchdog(shared_from_this(), child, watch, timeout);
        ChildRun run = read_output(*this, *child, capture, duration);
        output = std::move(run.output);
        status = run.status;
    } catch (...) {
        failure = std::current_exception();
    }

    watch->watchdog_stop.set();
    watch->finished.wait_for(3s);
    child->close_stdout();
    {
        std::lock_guard guard(lock_);
        process_.reset();
    }
    if (child->running()) {
        child->signal(SIGKILL);
        child->wait();
    }
    if (failure)
        std::rethrow_exception(failure);

    if (stop.is_set())
        throw Cancelled();
    if (watch->timed_out.is_set())
        throw MediaError("Le traitement a dépassé la durée maximale.");
    if (status != 0)
        throw MediaError(failure_text(errors));
    return output;
}

}  // namespace orvane
