// The route choice of the request frame, without a server.
#include "orvane_media/server/server.hpp"

#include <gtest/gtest.h>

namespace {

using orvane::Route;
using orvane::route_of;
namespace bhttp = boost::beast::http;

TEST(Route, ChosenFromMethodAndPath)
{
    struct Case {
        bhttp::verb method;
        const char* path;
        Route route;
    };
    // A trailing slash is accepted only after a job identifier or its cancel, not on /api/info. A
    // result file needs three parts after /files. The method must match as well: a GET of
    // /api/import and a POST of a job path give no route.
    const Case cases[] = {
        {bhttp::verb::get, "/", Route::page},
        {bhttp::verb::get, "/api/info", Route::info},
        {bhttp::verb::get, "/api/info/", Route::none},
        {bhttp::verb::get, "/api/jobs/abc", Route::job_snapshot},
        {bhttp::verb::get, "/api/jobs/abc/", Route::job_snapshot},
        {bhttp::verb::get, "/files/abc/1/view", Route::result_file},
        {bhttp::verb::get, "/files/abc/1", Route::none},
        {bhttp::verb::get, "/api/import", Route::none},
        {bhttp::verb::put, "/api/import", Route::import},
        {bhttp::verb::put, "/", Route::none},
        {bhttp::verb::post, "/api/clear", Route::clear},
        {bhttp::verb::post, "/api/sources", Route::sources},
        {bhttp::verb::post, "/api/sources/remove", Route::remove_sources},
        {bhttp::verb::post, "/api/jobs", Route::create_job},
        {bhttp::verb::post, "/api/jobs/abc/cancel", Route::cancel_job},
        {bhttp::verb::post, "/api/jobs/abc/cancel/", Route::cancel_job},
        {bhttp::verb::post, "/api/jobs/abc", Route::none},
        {bhttp::verb::post, "/", Route::none},
        {bhttp::verb::delete_, "/api/jobs", Route::none},
        {bhttp::verb::get, "", Route::none},
    };
    for (const auto& c : cases)
        EXPECT_EQ(route_of(c.method, c.path), c.route) << bhttp::to_string(c.method) << " " << c.path;
}

}  // namespace
