// The failure answers of the routes, from a server inside the test process:
// every malformed or refused request gets its status and its public text.
#include "support/public_texts.hpp"
#include "support/scratch_folder.hpp"
#include "support/server_harness.hpp"

#include "orvane_media/json.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace {

using namespace orvane::test;
using orvane::Json;

// One row of the table: a label for failure messages, the method, target and body, and the exact
// status and body expected.
struct RouteError {
    std::string what;
    std::string method;
    std::string target;
    std::string body;
    int status;
    std::string answer;
};

class RouteErrors : public ::testing::Test {
protected:
    // Every method other than POST goes as PUT. The table uses only these two.
    Response send(const RouteError& c)
    {
        return c.method == "POST" ? harness_.post(c.target, c.body) : harness_.put(c.target, c.body);
    }
    // A request with the Host the server accepts and the given lines only.
    std::string raw(const std::string& method, const std::string& target, const std::string& lines)
    {
        // Uses the server's port, so a test can insert its own header lines while the Host check
        // still passes.
        return orvane::test::request_text(method, target, harness_.server().port(), lines);
    }

    // Google Test builds a new fixture for each test, so each test starts with its own harness and
    // server.
    ServerHarness harness_;
};

TEST_F(RouteErrors, MalformedRequestsGetTheGeneralText)
{
    // A missing or refused upload name gets the format text, and every other case the general one.
    // An unknown POST route with an unparsable body gets 400 here but 404 in
    // RefusalsBeforeAnyRoute, where its body is valid, so the body is rejected before the route is
    // looked up.
    const RouteError cases[] = {
        {"JSON body that does not parse", "POST", "/api/sources", "{", 400, kGeneral},
        {"JSON body of the wrong kind", "POST", "/api/sources", "[]", 400, kGeneral},
        {"empty JSON body", "POST", "/api/sources", "", 400, kGeneral},
        {"paths that are no list", "POST", "/api/sources", R"({"paths": "x"})", 400, kGeneral},
        {"an identifier that is a list", "POST", "/api/sources/remove", R"({"ids": [[1]]})", 400, kGeneral},
        {"identifiers that are no list", "POST", "/api/sources/remove", R"({"ids": 3})", 400, kGeneral},
        {"unknown route with a bad body", "POST", "/api/nothing", "{", 400, kGeneral},
        {"job request that is no object", "POST", "/api/jobs", "[]", 400, kGeneral},
        {"job with no sources", "POST", "/api/jobs", R"({"sources": []})", 400, kGeneral},
        {"job on an unknown source", "POST", "/api/jobs", R"({"sources": ["0123"]})", 400, kGeneral},
        {"cancel of an unknown job", "POST", "/api/jobs/0123456789abcdef0123456789abcdef/cancel", "{}", 400, kGeneral},
        {"upload of no bytes", "PUT", "/api/import?name=a.png", "", 400, kGeneral},
        {"upload with a format refused", "PUT", "/api/import?name=a.gif", "abc", 400, kFormat},
        {"upload with no name", "PUT", "/api/import", "abc", 400, kFormat},
    };
    // All cases run in turn on the same server, so each refusal must leave it able to answer the
    // next.
    for (const auto& c : cases) {
        Response r = send(c);
        EXPECT_EQ(r.status, c.status) << c.what;
        EXPECT_EQ(r.body, c.answer) << c.what;
    }
}

TEST_F(RouteErrors, LengthsThatAreNoIntegerGetTheGeneralText)
{
    for (const std::string method : {"POST", "PUT"}) {
        const std::string target = method == "POST" ? "/api/sources" : "/api/import?name=a.png";
        // The token header is sent, so the refusal comes from the Content-Length of "1x" and not
        // from the session check. The two-byte body follows the headers.
        Response r = harness_.send(raw(method, target, harness_.token_header() + "Content-Length: 1x\r\n") + "{}");
        EXPECT_EQ(r.status, 400) << method;
        EXPECT_EQ(r.body, kGeneral) << method;
    }
}

// Token and Host refusals answer 403, an unknown route 404 with its own text, and unknown job
// identifiers 404 with the not-found text.
TEST_F(RouteErrors, RefusalsBeforeAnyRoute)
{
    const struct {
        std::string what;
        std::string request;
        int status;
        std::string answer;
    } cases[] = {
        {"no token", raw("GET", "/api/info", ""), 403, kBadSession},
        {"wrong token", raw("GET", "/api/info", "X-Orvane-Token: x\r\n"), 403, kBadSession},
        {"foreign Host", "GET /api/info HTTP/1.0\r\nHost: evil.example\r\n" + harness_.token_header() + "\r\n", 403,
         kHostRequired},
        {"unknown POST route", raw("POST", "/api/nothing", harness_.token_header() + "Content-Length: 2\r\n") + "{}",
         404, kUnknownRoute},
        {"unknown job", raw("GET", "/api/jobs/0123", harness_.token_header()), 404, kNotFound},
        {"result of an unknown job", raw("GET", "/files/0123/0/view", harness_.token_header()), 404, kNotFound},
    };
    for (const auto& c : cases) {
        Response r = harness_.send(c.request);
        EXPECT_EQ(r.status, c.status) << c.what;
        EXPECT_EQ(r.body, c.answer) << c.what;
    }
    // A DELETE with no token gets 501, not 403, so the method is refused before the token is
    // checked.
    EXPECT_EQ(harness_.send(raw("DELETE", "/api/info", "")).status, 501);
}

TEST_F(RouteErrors, TheTableOfSourcesFollowsItsRoutes)
{
    orvane::test::ScratchFolder files;
    // The file is not a real PNG, yet adding it succeeds, so adding a path does not decode it.
    std::ofstream(files / "a.png") << "not read";
    Response added = harness_.post("/api/sources", orvane::dump_answer(Json{{"paths", {(files / "a.png").string()}}}));
    ASSERT_EQ(added.status, 200) << added.body;
    const std::string id = orvane::parse_json(added.body)["sources"][0]["id"];
    EXPECT_EQ(harness_.server().imports.size(), 1U);
    EXPECT_EQ(orvane::parse_json(harness_.get("/api/info").body)["imports"][0]["id"], id);

    // Asking to remove an unknown identifier along with a known one still answers ok.
    Response removed = harness_.post("/api/sources/remove", orvane::dump_answer(Json{{"ids", {id, "other"}}}));
    EXPECT_EQ(removed.body, R"({"ok": true})");
    EXPECT_EQ(harness_.server().imports.size(), 0U);
    // Once its source is removed, a job on it is refused with the general text.
    EXPECT_EQ(harness_.post("/api/jobs", orvane::dump_answer(Json{{"sources", {id}}})).body, kGeneral);
}

}  // namespace
