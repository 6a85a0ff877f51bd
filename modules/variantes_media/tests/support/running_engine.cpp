/*
 * Starts the engine in ui mode without opening a page, takes the port wait_for_port yields, then
 * scrapes the session token from the served page. get sends only the Host and any given headers,
 * while post, put and the JSON helpers add the token header. The JSON helpers record the status in
 * last_status_, which start_job reads right after post_json. wait_for polls a job's snapshot every
 * 5 ms until a predicate holds or a deadline passes.
 */
#include "support/running_engine.hpp"

#include <regex>
#include <stdexcept>
#include <thread>

namespace orvane::test {

EngineRun::EngineRun(const std::string& tmpdir, int port, Environment env, std::vector<std::string> launcher)
{
    env["TMPDIR"] = tmpdir;
    std::vector<std::string> args{"ui", "--no-open", "--port", std::to_string(port)};
    if (launcher.empty()) {
        process_ = std::make_unique<EngineProcess>(args, env);
    } else {
        // With a launcher {"env", "A=1"}, env is the program started, and its arguments become
        // A=1, the engine binary, then ui --no-open --port and the port.
        const std::string program = launcher.front();
        launcher.erase(launcher.begin());
        launcher.push_back(ORVANE_MEDIA_BIN);
        launcher.insert(launcher.end(), args.begin(), args.end());
        process_ = std::make_unique<EngineProcess>(launcher, env, program);
    }
    auto bound = process_->wait_for_port();
    if (!bound)
        throw std::runtime_error("the engine did not start: " + process_->stderr_text());
    port_ = *bound;
    std::smatch m;
    const std::string page = get("/").body;
    // The token must consist only of letters, digits, underscore and dash to match; a page without
    // one fails the run here.
    if (!std::regex_search(page, m, std::regex("const token='([A-Za-z0-9_-]+)'")))
        throw std::runtime_error("no token in the page");
    token_ = m[1];
}

Response EngineRun::get(const std::string& target, const std::string& extra)
{
    return send(request_text("GET", target, port_, extra));
}

Response EngineRun::post(const std::string& target, const std::string& body, const std::string& extra)
{
    return send(request_text("POST", target, port_,
                             token_header() + "Content-Length: " + std::to_string(body.size()) + "\r\n" + extra, body));
}

Response EngineRun::put(const std::string& target, const std::string& body)
{
    return send(request_text("PUT", target, port_,
                             token_header() + "Content-Length: " + std::to_string(body.size()) + "\r\n", body));
}

Json EngineRun::get_json(const std::string& target)
{
    Response r = get(target, token_header());
    last_status_ = r.status;
    return parse_json(r.body);
}

Json EngineRun::post_json(const std::string& target, const Json& body)
{
    Response r = post(target, dump_answer(body));
    last_status_ = r.status;
    return parse_json(r.body);
}

int EngineRun::put_file(const std::string& name, const std::string& bytes)
{
    // The name goes into the query as given, without percent-encoding.
    return put("/api/import?name=" + name, bytes).status;
}

std::vector<std::string> EngineRun::register_paths(const std::vector<std::filesystem::path>& paths)
{
    Json list = Json::array();
    for (const auto& p : paths)
        list.push_back(p.string());
    Json answer = post_json("/api/sources", Json{{"paths", list}});
    std::vector<std::string> ids;
    for (const auto& source : answer.at("sources"))
        ids.push_back(source.at("id"));
    return ids;
}

std::string EngineRun::start_job(const std::vector<std::string>& ids, const std::filesystem::path& destination,
                                 int count, bool preview)
{
    Json answer = post_json("/api/jobs", Json{{"sources", ids},
                                              {"destination", destination.string()},
                                              {"settings", Json{{"count", count}}},
                                              {"preview", preview}});
    // Only 201 counts as accepted; last_status_ is read here because post_json has just set it.
    if (last_status_ != 201)
        throw std::runtime_error("job refused: " + answer.dump());
    return answer.at("id");
}

Json EngineRun::wait_for(const std::string& id, const std::function<bool(const Json&)>& ready,
                         std::chrono::seconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    Json s = snapshot(id);
    // ready is checked before the deadline, so a snapshot that is already ready returns at once,
    // even with a zero limit.
    while (!ready(s) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        s = snapshot(id);
    }
    return s;
}

Json EngineRun::finished(const std::string& id, std::chrono::seconds limit)
{
    // A snapshot counts as finished once it has an elapsed_seconds key; its value is not looked
    // at.
    return wait_for(
        id, [](const Json& s) { return s.contains("elapsed_seconds"); }, limit);
}

}  // namespace orvane::test
