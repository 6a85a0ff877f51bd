#pragma once
// A running engine on a free port, with its token read from its page.

#include "support/engine_process.hpp"
#include "support/http_client.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>

namespace orvane::test {

class RunningEngine : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!env_.count("TMPDIR"))
            env_["TMPDIR"] = tmp_.path();
        engine_ = std::make_unique<EngineProcess>(std::vector<std::string>{"ui", "--no-open", "--port", "0"},
                                                  env_);
        auto port = engine_->wait_for_port();
        ASSERT_TRUE(port) << engine_->stderr_text();
        port_ = *port;
        Response page = get("/");
        std::smatch m;
        ASSERT_TRUE(std::regex_search(page.body, m, std::regex("const token='([A-Za-z0-9_-]+)'")));
        token_ = m[1];
    }

    Response send(const std::string& request) { return send_raw(port_, request); }
    Response get(const std::string& target, const std::string& extra = "")
    {
        return send(orvane::test::request_text("GET", target, port_, extra));
    }
    std::string token_header() const { return "X-Orvane-Token: " + token_ + "\r\n"; }
    Response post(const std::string& target, const std::string& body, const std::string& extra = "")
    {
        return send(orvane::test::request_text("POST", target, port_,
                                               token_header() + "Content-Length: " + std::to_string(body.size()) +
                                                   "\r\n" + extra,
                                               body));
    }
    Response put(const std::string& target, const std::string& body)
    {
        return send(orvane::test::request_text("PUT", target, port_,
                                               token_header() + "Content-Length: " + std::to_string(body.size()) + "\r\n",
                                               body));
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

    TempDir tmp_;
    std::map<std::string, std::optional<std::string>> env_;
    std::unique_ptr<EngineProcess> engine_;
    int port_ = 0;
    std::string token_;
};

}  // namespace orvane::test
