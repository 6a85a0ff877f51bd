/*
 * Creates and runs one export job. `create` checks the number of exports, resolves every path and
 * builds the Batch, whose JSON state starts as "queued". `update` and `change_state` edit that
 * state under `lock_`, and `update` also passes a fresh snapshot to the observer. `start` launches
 * a single detached worker that runs the job body, which is `execute` unless another body is
 * given. `alive` and `wait_for_worker` follow that worker through `worker_mutex_` and
 * `worker_changed_`, while `cancel` sets `stop` and sends TERM to the current child process.
 */
#include "orvane_media/engine/batch.hpp"

#include "orvane_media/engine/child_process.hpp"
#include "orvane_media/engine/errors.hpp"
#include "orvane_media/engine/execute.hpp"
#include "orvane_media/engine/limits.hpp"
#include "orvane_media/engine/tools.hpp"

#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <sys/random.h>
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
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    if (ec)
        return path;
    // `weakly_canonical` resolves links only in the part of the path that exists. If even that
    // fails, the absolute path is normalised lexically instead.
    fs::path resolved = fs::weakly_canonical(absolute, ec);
    return ec ? absolute.lexically_normal() : resolved;
}

// A non-empty HOME comes first, then the password database entry, and "/" when neither gives a
// folder.
fs::path home_folder()
{
    if (const char* home = std::getenv("HOME"); home && *home)
        return home;
    if (const passwd* entry = getpwuid(getuid()))
        return entry->pw_dir;
    return "/";
}

// Only a lone "~" or a leading "~/" is expanded; "~name" and a "~" in the middle of a path stay as
// written.
fs::path expand_home(const fs::path& path)
{
    const std::string& text = path.native();
    if (text == "~")
        return home_folder();
    if (text.starts_with("~/"))
        return home_folder() / text.substr(2);
    return path;
}

// 32 lowercase hexadecimal digits of a random version-4 UUID.
std::string random_id()
{
    unsigned char bytes[16];
    std::size_t got = 0;
    // `getrandom` may return fewer bytes than asked or be interrupted, so the loop keeps filling
    // until all 16 bytes are set and throws on any other error.
    while (got < sizeof bytes) {
        ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno != EINTR)
            throw std::system_error(errno, std::generic_category(), "getrandom");
        if (n > 0)
            got += static_cast<std::size_t>(n);
    }
    // These two lines set the version-4 and RFC 4122 variant bits. As a result the 13th hex digit
    // is always "4", and the 17th is one of 8, 9, a or b.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    static const char digits[] = "0123456789abcdef";
    std::string id;
    for (unsigned char b : bytes) {
        id += digits[b >> 4];
        id += digits[b & 0x0F];
    }
    return id;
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

std::shared_ptr<Batch> Batch::create(Engine& engine, const std::vector<fs::path>& sources, const fs::path& destination,
                                     Settings settings, bool preview, Observer callback,
                                     std::optional<std::vector<std::string>> names)
{
    // A preview makes one export per source, otherwise `settings.count()` exports per source. For
    // example, 3 sources with a count of 4 make 12 exports, and that total must not pass
    // MAX_TASKS.
    const std::size_t per_source = preview ? 1 : static_cast<std::size_t>(settings.count());
    if (sources.empty() || sources.size() * per_source > static_cast<std::size_t>(MAX_TASKS))
        throw MediaError("Choisir au moins une source, et au plus " + std::to_string(MAX_TASKS)
                         + " exports par tâche.");
    // Only the destination gets "~" expanded; sources are just made absolute and resolved.
    return std::shared_ptr<Batch>(new Batch(engine, resolve_all(sources), resolve_loosely(expand_home(destination)),
                                            std::move(settings), preview, std::move(callback), std::move(names)));
}

Batch::Batch(Engine& engine_, std::vector<fs::path> sources_, fs::path destination_, Settings settings_,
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
    // "total" is computed the same way as the limit in `create`, so progress counts against the
    // number of exports that was allowed.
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

// The merge is shallow: a key that is given replaces the whole value under that key. The observer
// runs after the guard is released, because `snapshot` takes `lock_` itself.
void Batch::update(const Json& changes)
{
    {
        std::lock_guard guard(lock_);
        for (const auto& [key, value] : changes.items())
            state_[key] = value;
    }
    if (callback)
        callback(snapshot());
}

// `edit` runs while the lock is held and no observer is called, so it must not call `snapshot`,
// `update` or other members that take `lock_`.
void Batch::change_state(const std::function<void(Json& state)>& edit)
{
    std::lock_guard guard(lock_);
    edit(state_);
}

// `stop` is set first, so a body that checks it after the signal arrives sees the request.
// `process_` is read under the same lock that guards it.
void Batch::cancel()
{
    std::lock_guard guard(lock_);
    stop.set();
    if (process_)
        process_->signal(SIGTERM);
}

// `start` takes effect only once; later calls return the same pointer without a second worker. The
// worker holds `self`, which keeps the Batch alive until the body returns.
std::shared_ptr<Batch> Batch::start(Body body)
{
    auto self = shared_from_this();
    {
        std::lock_guard guard(worker_mutex_);
        if (started_)
            return self;
        started_ = alive_ = true;
    }
    if (!body)
        body = execute;
    try {
        // Detached: a worker never holds the engine open at exit.
        std::thread([self, body = std::move(body)] {
            // "media-" plus 8 hex digits makes 14 characters, which fits within Linux's
            // 15-character limit for thread names.
            pthread_setname_np(pthread_self(), ("media-" + self->id.substr(0, 8)).c_str());
            // Exceptions from the body are written to stderr and never leave the thread. `alive_`
            // is cleared and waiters are woken in every case.
            try {
                body(*self);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "orvane-media: job %s: %s\n", self->id.c_str(), e.what());
            }
            {
                std::lock_guard guard(self->worker_mutex_);
                self->alive_ = false;
            }
            self->worker_changed_.notify_all();
        }).detach();
    } catch (...) {
        // If the thread could not be created, both flags are reset so that a later `start` can try
        // again, and the exception is rethrown.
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

// Returns true once the worker has finished, and false if `timeout` passes first.
bool Batch::wait_for_worker(std::chrono::milliseconds timeout) const
{
    std::unique_lock guard(worker_mutex_);
    return worker_changed_.wait_for(guard, timeout, [this] { return !alive_; });
}

std::optional<fs::path> Batch::directory() const
{
    std::lock_guard guard(lock_);
    return directory_;
}

void Batch::set_directory(const fs::path& folder)
{
    std::lock_guard guard(lock_);
    directory_ = folder;
}

}  // namespace orvane
