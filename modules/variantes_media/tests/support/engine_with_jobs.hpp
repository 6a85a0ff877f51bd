#pragma once
// A running engine with real pictures to register and jobs to run on them.

#include "support/running_engine.hpp"
#include "support/video_fixtures.hpp"

#include "orvane_media/json.hpp"

#include <openssl/evp.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>

namespace orvane::test {

class EngineWithJobs : public RunningEngine {
protected:
    // A detailed picture made with ffmpeg, registered by path; its source id.
    std::string register_picture(const std::string& name, const std::string& size = "320x240")
    {
        auto path = files_ / name;
        orvane::test::run_ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=" + size, "-frames:v", "1", path.string()});
        Json answer = post_json("/api/sources", Json{{"paths", {path.string()}}});
        return answer["sources"][0]["id"];
    }
    Json job_request(const std::vector<std::string>& sources, Json settings = Json::object())
    {
        return Json{{"sources", sources}, {"destination", out_.path().string()}, {"settings", settings}};
    }
    // Starts a job, asking again while the last worker is still ending.
    std::string start_job(const Json& request)
    {
        Json answer;
        for (int i = 0; i < 250; ++i) {
            answer = post_json("/api/jobs", request);
            if (last_status() == 201)
                return answer["id"];
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ADD_FAILURE() << "job refused: " << answer;
        return {};
    }
    // The job's snapshot once it has ended, a failure when it has not.
    Json finished(const std::string& id, std::chrono::seconds limit = std::chrono::seconds(120))
    {
        Json s = RunningEngine::finished(id, limit);
        if (!s.contains("elapsed_seconds"))
            ADD_FAILURE() << "job did not end: " << s;
        return s;
    }
    // The SHA-256 of every result file by its relative path.
    static std::map<std::string, std::string> result_hashes(const Json& snapshot)
    {
        std::map<std::string, std::string> hashes;
        for (const auto& result : snapshot["results"]) {
            std::string file = result["file"];
            hashes[file] = sha256_hex(read_file(snapshot["output_directory"].get<std::string>() + "/" + file));
        }
        return hashes;
    }
    static std::string sha256_hex(const std::string& bytes)
    {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int size = 0;
        EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
        static const char hex[] = "0123456789abcdef";
        std::string out;
        for (unsigned int i = 0; i < size; ++i) {
            out += hex[digest[i] >> 4];
            out += hex[digest[i] & 15];
        }
        return out;
    }

    orvane::test::ScratchFolder files_, out_;
};

}  // namespace orvane::test
