/*
 * Builds a job with resolved paths and its first state, then runs its body on one detached thread
 * that holds the job through a shared pointer. State edits go through lock_, and once conclude has
 * marked the job, no later edit lands, so a watchdog can end a job whose worker does not return.
 * worker_mutex_ and worker_changed_ track whether the worker still runs, for alive and
 * wait_for_worker. cancel sets the stop and signals the running child under lock_.
 */
#include "orvane_media/engine/job/batch.hpp"

#include "orvane_media/engine/job/execute.hpp"
#include "orvane_media/engine/job/tools.hpp"
#include "orvane_media/engine/system/child_process.hpp"
#include "orvane_media/engine/system/errors.hpp"
#include "orvane_media/engine/system/home.hpp"
#include "orvane_media/engine/system/limits.hpp"
#include "orvane_media/engine/system/output_tree.hpp"
#include "orvane_media/engine/system/random_id.hpp"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

namespace orvane {

namespace fs = std::filesystem;

namespace {

// Absolute, with links resolved as far as the path exists.
fs::path resolve_loosely(const fs::path& path)
{
    // Never throws: without an absolute form the path comes back as given, and when links cannot
    // be resolved it gets a lexical cleanup.
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    if (ec)
        return path;
    fs::path resolved = fs::weakly_canonical(absolute, ec);
    return ec ? absolute.lexically_normal() : resolved;
}


std::vector<fs::path> resolve_all(const std::vector<fs::path>& paths)
{
    std::vector<fs::path> resolved;
    resolved.reserve(paths.size());
    for (const auto& path : paths)
        resolved.push_back(resolve_loosely(path));
    return resolved;
}

}  // namespace

std::shared_ptr<Batch> Batch::create(const Engine& engine, const std::vector<fs::path>& sources,
                                     const fs::path& destination, Settings settings, bool preview, Observer callback,
                                     std::optional<std::vector<std::string>> names)
{
    // A preview makes one export per source; 3 sources with a count of 5 ask for 15 exports,
    // checked against MAX_TASKS.
    const std::size_t per_source = preview ? 1 : static_cast<std::size_t>(settings.count());
    if (sources.empty() || sources.size() * per_source > static_cast<std::size_t>(MAX_TASKS))
        throw MediaError("Choisir au moins une source, et au plus " + std::to_string(MAX_TASKS)
                         + " exports par tâche.");
    // The destination goes through expand_user, keeping the text as given when that yields
    // nothing, and is then resolved like the sources.
    return std::shared_ptr<Batch>(new Batch(
        engine, resolve_all(sources), resolve_loosely(expand_user(destination.string()).value_or(destination.string())),
        std::move(settings), preview, std::move(callback), std::move(names)));
}

Batch::Batch(const Engine& engine_, std::vector<fs::path> sources_, fs::path destination_, Settings settings_,
             bool preview_, Observer callback_, std::optional<std::vector<std::string>> names_)
    : engine(engine_),
      sources(std::move(sources_)),
      settings(std::move(settings_)),
      destination(std::move(destination_)),
      preview(preview_),
      callback(std::move(callback_)),
      names(std::move(names_)),
      id(random_id())
{
    const auto per_source = preview ? 1 : settings.count();
    // total counts every planned export, 2 sources × 4 variants giving 8; completed and failed
    // grow toward it.
    state_ = Json{
        {"id", id},
        {"status", "queued"},
        {"total", static_cast<std::int64_t>(sources.size()) * per_source},
        {"completed", 0},
        {"failed", 0},
        {"fraction", 0},
        {"phase", "Préparation"},
        {"current", nullptr},
        {"results", Json::array()},
        {"errors", Json::array()},
        {"settings", settings.to_json()},
        {"preview", preview},
        {"capabilities", engine.capabilities},
        {"duplicates", Json::array()},
    };
}

Json Batch::snapshot() const
{
    std::lock_guard guard(lock_);
    return state_;
}

void Batch::update(const Json& changes)
{
    {
        std::lock_guard guard(lock_);
        if (concluded_)
            return;
        for (const auto& [key, value] : changes.items())
            state_[key] = value;
    }
    // Called once the lock is released, with a fresh snapshot that may already hold changes
    // another thread made in between.
    if (callback)
        callback(snapshot());
}

void Batch::change_state(const std::function<void(Json& state)>& edit)
{
    std::lock_guard guard(lock_);
    if (!concluded_)
        edit(state_);
}

std::shared_ptr<const OutputTree> Batch::conclude()
{
    std::chrono::steady_clock::time_point began;
    {
        // began_ is read under worker_mutex_ before lock_ is taken, so the two locks are never
        // held together here.
        std::lock_guard guard(worker_mutex_);
        began = began_;
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - began;
    std::lock_guard guard(lock_);
    if (!concluded_) {
        concluded_ = true;
        const Json status = state_["status"];
        // Only a job still queued or running is marked cancelled; a finished status stays.
        if (status == "queued" || status == "running") {
            state_["status"] = "cancelled";
            state_["phase"] = "Annulé";
            state_["fraction"] = 0;
        }
        if (!state_.contains("elapsed_seconds"))
            state_["elapsed_seconds"] = round_to(elapsed.count(), 3);
    }
    return output_;
}

void Batch::cancel()
{
    std::lock_guard guard(lock_);
    // Done under lock_, so the child seen here cannot be swapped while it is signalled.
    stop.set();
    if (process_)
        process_->signal(SIGTERM);
}

std::shared_ptr<Batch> Batch::start(Body body)
{
    auto self = shared_from_this();
    {
        std::lock_guard guard(worker_mutex_);
        if (started_)
            return self;
        // alive_ is set before the thread exists, so alive() is already true when start returns,
        // even if the thread has not run yet.
        started_ = alive_ = true;
        began_ = std::chrono::steady_clock::now();
    }
    if (!body)
        body = execute;
    // The thread's lambda holds self, so the job lives until the body returns even when every
    // other holder has let go.
    try {
        // Detached: a worker never holds the engine open at exit.
        std::thread([self, body = std::move(body)] {
            pthread_setname_np(pthread_self(), ("media-" + self->id.substr(0, 8)).c_str());
            // Every exception from the body is written to stderr; none leaves the thread, where it
            // would end the process.
            try {
                body(*self);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "orvane-media: job %s: %s\n", self->id.c_str(), e.what());
            } catch (...) {
                std::fprintf(stderr, "orvane-media: job %s failed\n", self->id.c_str());
            }
            {
                std::lock_guard guard(self->worker_mutex_);
                self->alive_ = false;
            }
            self->worker_changed_.notify_all();
        }).detach();
    } catch (...) {
        // The thread could not be made: the flags go back, so a later start can try again.
        std::lock_guard guard(worker_mutex_);
        started_ = alive_ = false;
        throw;
    }
    return self;
}

bool Batch::alive() const
{
    std::lock_guard guard(worker_mutex_);
    return alive_;
}

bool Batch::wait_for_worker(std::chrono::milliseconds timeout) const
{
    std::unique_lock guard(worker_mutex_);
    return worker_changed_.wait_for(guard, timeout, [this] { return !alive_; });
}

std::optional<fs::path> Batch::directory() const
{
    std::lock_guard guard(lock_);
    if (!output_)
        return std::nullopt;
    return output_->path();
}

std::shared_ptr<const OutputTree> Batch::output() const
{
    std::lock_guard guard(lock_);
    return output_;
}

void Batch::set_output(std::shared_ptr<const OutputTree> tree)
{
    std::lock_guard guard(lock_);
    // A concluded job refuses the tree, so what conclude returned stays the last output the job
    // reports.
    if (concluded_)
        throw Cancelled();
    output_ = std::move(tree);
}

}  // namespace orvane
