#pragma once
// One job: its sources and settings, its internal state under one lock, its
// stop event, its worker thread and the one child program that it runs at a
// time. Jobs live in shared pointers: the worker and the watchdogs hold the
// job while they run.

#include "orvane_media/engine/job/settings.hpp"
#include "orvane_media/engine/system/event.hpp"
#include "orvane_media/json.hpp"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace orvane {

class ChildProcess;
class Engine;
class OutputTree;

class Batch : public std::enable_shared_from_this<Batch> {
public:
    using Observer = std::function<void(const Json& snapshot)>;
    using Body = std::function<void(Batch& job)>;

    // Throws MediaError when there is no source or more than MAX_TASKS
    // exports. Starts nothing and touches no file.
    static std::shared_ptr<Batch> create(const Engine& engine, const std::vector<std::filesystem::path>& sources,
                                         const std::filesystem::path& destination, Settings settings,
                                         bool preview = false, Observer callback = {},
                                         std::optional<std::vector<std::string>> names = std::nullopt);

    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

    const Engine& engine;
    const std::vector<std::filesystem::path> sources;
    const Settings settings;
    const std::filesystem::path destination;
    const bool preview;
    const Observer callback;
    const std::optional<std::vector<std::string>> names;
    const std::string id;
    Event stop;

    // A deep copy of the state, taken under the lock.
    Json snapshot() const;
    // Merges the members of `changes` into the state (a key already there
    // keeps its place), then calls the observer outside the lock.
    void update(const Json& changes);
    // Edits the state in one locked step, so that an appended entry and its
    // counter are never seen apart.
    void change_state(const std::function<void(Json& state)>& edit);
    // Ends the job for good, for a worker that does not end: cancelled unless
    // it has ended already, with its time counted from `start`. The state
    // then stays as it is, whatever the worker does. Returns the output tree
    // held by then, if any.
    std::shared_ptr<const OutputTree> conclude();

    // Sets the stop event and sends TERM to the running child, if any.
    void cancel();

    // Starts the worker thread running `execute`, or `body` when given; a
    // second call starts nothing.
    std::shared_ptr<Batch> start(Body body = {});
    // True from the return of `start` until the worker's body has returned.
    bool alive() const;
    // True when no worker runs, at once or within `timeout`.
    bool wait_for_worker(std::chrono::milliseconds timeout) const;

    // The output folder, once the worker has made it.
    std::optional<std::filesystem::path> directory() const;
    // The same folder held by its descriptor; null before it is made.
    std::shared_ptr<const OutputTree> output() const;
    // Cancelled once the job is concluded: a tree made after that stays
    // the worker's alone, and nothing is written into it.
    void set_output(std::shared_ptr<const OutputTree> tree);

    // Runs one child program to its end and returns its whole standard output
    // with `capture`, else nothing; reads FFmpeg's progress lines when a
    // duration is given. The child inherits the descriptors `passed` (those
    // that its arguments name under /proc/self/fd). Throws Cancelled,
    // MediaError or OsError.
    std::string run(const std::vector<std::string>& args, std::optional<double> duration = std::nullopt,
                    bool capture = false, double timeout = 7200, const std::vector<int>& passed = {});

    // Called on the worker right before each child program starts and each
    // opening of an export in work: a pause for tests between the engine's
    // checks and its opens. Set before the start; no request can set it.
    std::function<void()> before_open;

private:
    Batch(const Engine& engine, std::vector<std::filesystem::path> sources, std::filesystem::path destination,
          Settings settings, bool preview, Observer callback, std::optional<std::vector<std::string>> names);

    // Guards `state_`, `concluded_`, `process_` and `output_`.
    mutable std::recursive_mutex lock_;
    Json state_;
    bool concluded_ = false;
    std::shared_ptr<ChildProcess> process_;
    std::shared_ptr<const OutputTree> output_;

    mutable std::mutex worker_mutex_;
    mutable std::condition_variable worker_changed_;
    bool started_ = false;
    bool alive_ = false;
    std::chrono::steady_clock::time_point began_;
};

}  // namespace orvane
