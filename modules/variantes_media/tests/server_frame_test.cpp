// The request frame of the running engine, over real sockets.
#include "support/public_texts.hpp"
#include "support/running_engine.hpp"

#include "orvane_media/json.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>

namespace {

using orvane::test::EngineProcess;
using orvane::test::kBadSession;
using orvane::test::kForeignOrigin;
using orvane::test::kGeneral;
using orvane::test::kHostRequired;
using orvane::test::kNotFound;
using orvane::test::kUnknownRoute;
using orvane::test::Response;
using orvane::test::RunningEngine;
using orvane::test::send_raw;

TEST_F(RunningEngine, HostMustNameTheLoopbackAndPort)
{
    std::string port = std::to_string(port_);
    EXPECT_EQ(send(host_request("Host: 127.0.0.1:" + port + "\r\n")).status, 200);
    EXPECT_EQ(send(host_request("Host: localhost:" + port + "\r\n")).status, 200);
    const std::vector<std::string> refused{"Host: LOCALHOST:" + port + "\r\n", "Host: 127.0.0.1\r\n",
                                           "Host: 127.0.0.1:80\r\n", "", "Host: 127.0.0.2:" + port + "\r\n"};
    for (const std::string& bad : refused) {
        Response r = send(host_request(bad));
        EXPECT_EQ(r.status, 403) << bad;
        EXPECT_EQ(r.body, kHostRequired) << bad;
    }
}

TEST_F(RunningEngine, ForbiddenAnswerIsExactBytes)
{
    Response r = send(host_request("Host: example.org\r\n"));
    EXPECT_EQ(r.status_line, "HTTP/1.0 403 Forbidden");
    EXPECT_EQ(r.header("content-length"), "32");
    EXPECT_EQ(r.body.size(), 32U);
    EXPECT_EQ(r.header("content-type"), "application/json; charset=utf-8");
}

TEST_F(RunningEngine, OriginRules)
{
    std::string port = std::to_string(port_);
    const std::pair<std::string, int> cases[] = {
        {"http://127.0.0.1:" + port, 200},  {"http://localhost:" + port, 200},       {"", 200},
        {"https://127.0.0.1:" + port, 403}, {"http://127.0.0.1:" + port + "/", 403}, {"null", 403},
        {"http://evil.example", 403},
    };
    for (const auto& [origin, status] : cases) {
        Response r = get("/api/info", token_header() + "Origin: " + origin + "\r\n");
        EXPECT_EQ(r.status, status) << origin;
        if (status == 403) {
            EXPECT_EQ(r.body, kForeignOrigin) << origin;
        }
    }
}

TEST_F(RunningEngine, TokenFromHeaderOrQuery)
{
    EXPECT_EQ(get("/api/info?token=" + token_).status, 200);
    EXPECT_EQ(get("/api/info?x=1&token=&token=" + token_).status, 200);
    EXPECT_EQ(get("/api/info?token=" + token_, "X-Orvane-Token: \r\n").status, 200);
    Response wrong_header = get("/api/info?token=" + token_, "X-Orvane-Token: nope\r\n");
    EXPECT_EQ(wrong_header.status, 403);
    EXPECT_EQ(wrong_header.body, kBadSession);
    EXPECT_EQ(get("/api/info").body, kBadSession);
    EXPECT_EQ(get("/api/info?token=" + token_.substr(1)).status, 403);
}

TEST_F(RunningEngine, UnknownGetNeedsTheTokenBeforeItsNotFound)
{
    EXPECT_EQ(get("/favicon.ico").body, kBadSession);
    Response r = get("/favicon.ico", token_header());
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.body, kNotFound);
    EXPECT_EQ(get("/api/info/", token_header()).body, kNotFound);
    EXPECT_EQ(get("//api/info", token_header()).status, 200);
    EXPECT_EQ(get("///api/info?x#y", token_header()).status, 200);
}

TEST_F(RunningEngine, OtherMethodsGet501WithoutCommonHeaders)
{
    for (const std::string method : {"HEAD", "OPTIONS", "DELETE", "PATCH"}) {
        Response r = send(orvane::test::request_text(method, method == "HEAD" ? "/" : "/api/info", port_));
        EXPECT_EQ(r.status, 501) << method;
        EXPECT_TRUE(r.header("x-content-type-options").empty()) << method;
        EXPECT_TRUE(r.header("content-security-policy").empty()) << method;
    }
}

TEST_F(RunningEngine, CommonHeadersInOrder)
{
    Response r = get("/api/info", token_header());
    std::vector<std::string> names;
    for (const auto& name : r.header_names)
        if (name != "Server" && name != "Date" && name != "Content-Type" && name != "Content-Length")
            names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"X-Content-Type-Options", "X-Frame-Options", "Referrer-Policy",
                                               "Cache-Control", "Content-Security-Policy"}));
    EXPECT_EQ(r.header("x-content-type-options"), "nosniff");
    EXPECT_EQ(r.header("x-frame-options"), "DENY");
    EXPECT_EQ(r.header("referrer-policy"), "no-referrer");
    EXPECT_EQ(r.header("cache-control"), "no-store");
    EXPECT_EQ(r.header("content-security-policy"),
              "default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'; "
              "img-src 'self' blob:; media-src 'self' blob:; frame-ancestors 'none'; connect-src 'self'");
    EXPECT_EQ(r.status_line.substr(0, 9), "HTTP/1.0 ");
    EXPECT_FALSE(r.header("date").empty());
}

TEST_F(RunningEngine, PostBodyLimits)
{
    auto raw_post = [&](const std::string& length_line, const std::string& body) {
        return send(orvane::test::request_text("POST", "/api/nothing", port_, token_header() + length_line, body));
    };
    EXPECT_EQ(raw_post("", "").body, kGeneral);
    EXPECT_EQ(raw_post("Content-Length: 0\r\n", "").body, kGeneral);
    EXPECT_EQ(raw_post("Content-Length: 65537\r\n", std::string(65537, ' ')).body, kGeneral);
    EXPECT_EQ(raw_post("Content-Length: 3\r\n", "{x}").body, kGeneral);
    // A client that closes early has its shorter body parsed as it is.
    EXPECT_EQ(raw_post("Content-Length: 10\r\n", "{}").body, kUnknownRoute);
    EXPECT_EQ(raw_post("Content-Length: 10\r\n", "{\"a\"").body, kGeneral);
    EXPECT_EQ(raw_post("Transfer-Encoding: chunked\r\n", "2\r\n{}\r\n0\r\n\r\n").status, 400);

    std::string big = "[" + std::string(65534, ' ') + "]";
    Response full = raw_post("Content-Length: 65536\r\n", big);
    EXPECT_EQ(full.status, 404);
    EXPECT_EQ(full.body, kUnknownRoute);
    EXPECT_EQ(post("/api/nothing", "{}").body, kUnknownRoute);
    EXPECT_EQ(post("/api/nothing", "\xEF\xBB\xBF{}").body, kUnknownRoute);
}

TEST_F(RunningEngine, ContentLengthThatIsNotPlainDigitsGetsTheGeneralText)
{
    for (const std::string length : {"abc", "+2", "1_0", "-1", "2, 3"}) {
        Response r = send(orvane::test::request_text("POST", "/api/nothing", port_,
                                                     token_header() + "Content-Length: " + length + "\r\n", "{}"));
        EXPECT_EQ(r.status, 400) << length;
        EXPECT_EQ(r.body, kGeneral) << length;
    }
}

TEST_F(RunningEngine, BodyNotReceivedWithinThirtySeconds)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port_));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    std::string head =
        orvane::test::request_text("POST", "/api/nothing", port_, token_header() + "Content-Length: 2\r\n", "{");
    ASSERT_EQ(::send(fd, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
    std::string answer;
    char buf[4096];
    ssize_t n;
    while ((n = recv(fd, buf, sizeof buf, 0)) > 0)
        answer.append(buf, static_cast<std::size_t>(n));
    close(fd);
    EXPECT_EQ(answer.rfind("HTTP/1.0 400 ", 0), 0U);
    EXPECT_EQ(answer.substr(answer.find("\r\n\r\n") + 4), kGeneral);
}

TEST_F(RunningEngine, PutToAnUnknownPathIsAnUnknownRoute)
{
    Response r =
        send(orvane::test::request_text("PUT", "/api/other", port_, token_header() + "Content-Length: 4\r\n", "abcd"));
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.body, kUnknownRoute);
}

TEST_F(RunningEngine, PageCarriesTheTokenWithoutNeedingIt)
{
    Response r = get("/?anything=1");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("content-type"), "text/html; charset=utf-8");
    EXPECT_EQ(r.body.find("__TOKEN__"), std::string::npos);
    EXPECT_NE(r.body.find("const token='" + token_ + "'"), std::string::npos);
    EXPECT_EQ(token_.size(), 43U);
    EXPECT_EQ(r.header("content-length"), std::to_string(r.body.size()));
}

TEST_F(RunningEngine, InfoShape)
{
    Response r = get("/api/info", token_header());
    ASSERT_EQ(r.status, 200);
    auto info = orvane::parse_json(r.body);
    std::vector<std::string> keys;
    for (auto it = info.begin(); it != info.end(); ++it)
        keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"studio_contract_version", "capabilities", "destination", "imports"}));
    EXPECT_EQ(info["studio_contract_version"], 2);
    EXPECT_EQ(info["capabilities"].size(), 1U);
    EXPECT_EQ(info["capabilities"]["formats"], orvane::Json::array({"JPG", "PNG", "WEBP", "MP4", "MOV"}));
    EXPECT_EQ(info["destination"], std::string(std::getenv("HOME")) + "/Downloads/Orvane");
    EXPECT_EQ(info["imports"], orvane::Json::array());
}

class FramedEngine : public RunningEngine {
protected:
    void SetUp() override
    {
        env_["ORVANE_MEDIA_PARENT"] = "https://studio.example:8443";
        RunningEngine::SetUp();
    }
};

TEST_F(FramedEngine, FrameParentReplacesDeny)
{
    Response r = get("/");
    EXPECT_TRUE(r.header("x-frame-options").empty());
    EXPECT_NE(
        r.header("content-security-policy").find("frame-ancestors https://studio.example:8443; connect-src 'self'"),
        std::string::npos);
}

TEST(EngineRestart, NewTokenEachRun)
{
    std::string tokens[2];
    for (int run = 0; run < 2; ++run) {
        EngineProcess engine({"ui", "--no-open", "--port", "0"});
        auto port = engine.wait_for_port();
        ASSERT_TRUE(port);
        Response page = send_raw(*port, orvane::test::request_text("GET", "/", *port));
        std::smatch m;
        ASSERT_TRUE(std::regex_search(page.body, m, std::regex("const token='([^']+)'")));
        tokens[run] = m[1];
        if (run == 1) {
            Response stale = send_raw(
                *port, orvane::test::request_text("GET", "/api/info", *port, "X-Orvane-Token: " + tokens[0] + "\r\n"));
            EXPECT_EQ(stale.status, 403);
        }
    }
    EXPECT_NE(tokens[0], tokens[1]);
}

}  // namespace
