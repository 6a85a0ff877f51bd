#pragma once
// The engine program running for a test: one run driven over its HTTP API,
// and the fixture that starts one for every test.

#include "support/engine_process.hpp"
#include "support/http_client.hpp"
#include "support/scratch_folder.hpp"

#include "orvane_media/json.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvane::test {

using Environment = std::map<std::string, std::optional<std::string>>;

// One run of the engine with TMPDIR at `tmpdir`, on `port` (0: one of its
// choosing), its token read from its page; started through `launcher` (a
// program and its arguments, the engine's command line after them) when one
// is given. Throws when it does not start.
class EngineRun {
public:
    explicit EngineRun(const std::string& tmpdir, int port = 0, Environment env = {},
                       std::vector<std::string> launcher = {});

    EngineProcess& process() { return *process_; }
    int port() const { return port_; }
    const std::string& token() const { return token_; }
    std::string token_header() const { return "X-Orvane-Token: " + token_ + "\r\n"; }

    // Sends `request` as it is and reads the answer until the engine closes.
    Response send(const std::string& request) { return send_raw(port_, request); }
    // With the Host the engine accepts and the `extra` header lines only.
    Response get(const std::string& target, const std::string& extra = "");
    // With the token and the body's Content-Length.
    Response post(const std::string& target, const std::string& body, const std::string& extra = "");
    Response put(const std::string& target, const std::string& body);

    // With the token; the answer's status kept for last_status().
    Json get_json(const std::string& target);
    Json post_json(const std::string& target, const Json& body);
    int last_status() const { return last_status_; }
    int put_file(const std::string& name, const std::string& bytes);

    std::vector<std::string> register_paths(const std::vector<std::filesystem::path>& paths);
    std::string start_job(const std::vector<std::string>& ids, const std::filesystem::path& destination, int count,
                          bool preview = false);
    Json snapshot(const std::string& id) { return get_json("/api/jobs/" + id); }
    // The first snapshot for which `ready` holds; the last one seen when the
    // time runs out.
    Json wait_for(const std::string& id, const std::function<bool(const Json&)>& ready,
                  std::chrono::seconds limit = std::chrono::seconds(240));
    // The job's snapshot once it has ended (its elapsed time is set last).
    Json finished(const std::string& id, std::chrono::seconds limit = std::chrono::seconds(240));

private:
    std::unique_ptr<EngineProcess> process_;
    int port_ = 0;
    std::string token_;
    int last_status_ = 0;
};

// A fresh engine for each test, with this test's own TMPDIR unless `env_`
// names one before SetUp.
class RunningEngine : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!env_.count("TMPDIR"))
            env_["TMPDIR"] = tmp_.path().string();
        run_ = std::make_unique<EngineRun>(*env_["TMPDIR"], 0, env_);
        port_ = run_->port();
        token_ = run_->token();
    }

    EngineProcess& engine() { return run_->process(); }
    Response send(const std::string& request) { return run_->send(request); }
    Response get(const std::string& target, const std::string& extra = "") { return run_->get(target, extra); }
    std::string token_header() const { return run_->token_header(); }
    Response post(const std::string& target, const std::string& body, const std::string& extra = "")
    {
        return run_->post(target, body, extra);
    }
    Response put(const std::string& target, const std::string& body) { return run_->put(target, body); }
    Json get_json(const std::string& target) { return run_->get_json(target); }
    Json post_json(const std::string& target, const Json& body) { return run_->post_json(target, body); }
    int last_status() const { return run_->last_status(); }
    Json snapshot(const std::string& id) { return run_->snapshot(id); }
    Json finished(const std::string& id, std::chrono::seconds limit = std::chrono::seconds(240))
    {
        return run_->finished(id, limit);
    }
    // The engine's upload folder inside this test's TMPDIR.
    std::string upload_folder() const
    {
        for (const auto& entry : std::filesystem::directory_iterator(tmp_.path()))
            if (entry.path().filename().string().rfind("orvane-media-imports-", 0) == 0)
                return entry.path().string();
        return {};
    }
    std::string host_request(const std::string& host_line)
    {
        return "GET /api/info HTTP/1.0\r\n" + host_line + token_header() + "\r\n";
    }

    orvane::test::ScratchFolder tmp_;
    Environment env_;
    std::unique_ptr<EngineRun> run_;
    int port_ = 0;
    std::string token_;
};

}  // namespace orvane::test
