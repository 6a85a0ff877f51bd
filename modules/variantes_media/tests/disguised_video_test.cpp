// Files named as videos whose contents are something else: another container,
// a picture, a playlist or a concat script naming other files. Registered by
// path or uploaded, each is refused like any unreadable video, and the files
// they name are never opened, while the real MP4 and MOV sources of the same
// job are exported.
#include "support/engine_with_jobs.hpp"
#include "support/open_watch.hpp"
#include "support/public_texts.hpp"
#include "support/video_fixtures.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using orvane::Json;
using orvane::test::describe;
using orvane::test::kFormatText;
using orvane::test::kGeneralText;
using orvane::test::make_clip;
using orvane::test::OpenWatch;
using orvane::test::read_file;
using orvane::test::Response;
using orvane::test::run_ffmpeg;

struct Disguise {
    std::string name;
    std::string contents;
    // The files it would have FFmpeg open, by path and by upload.
    std::vector<fs::path> names = {};
};

bool has_picture(const Json& media)
{
    for (const Json& stream : media.value("streams", Json::array()))
        if (stream.value("codec_type", "") == "video")
            return true;
    return false;
}

class DisguisedVideos : public orvane::test::EngineWithJobs {
protected:
    // A few frames of a generated picture written by ffmpeg with `output`.
    std::string made(const std::string& name, const std::vector<std::string>& output)
    {
        std::vector<std::string> args{"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=10", "-frames:v", "5"};
        args.insert(args.end(), output.begin(), output.end());
        args.push_back((makes_ / name).string());
        run_ffmpeg(args);
        return read_file((makes_ / name).string());
    }

    std::string upload(const std::string& name, const std::string& bytes)
    {
        Response r = put("/api/import?name=" + name, bytes);
        EXPECT_EQ(r.status, 201) << name << ": " << r.body;
        return Json::parse(r.body).value("id", "");
    }

    orvane::test::ScratchFolder makes_, private_;
};

TEST_F(DisguisedVideos, AreRefusedAndNeverReadWhatTheyName)
{
    // What the disguises name: a video in the user's private folder, and a
    // neighbour both beside the registered files and among the uploads.
    const fs::path holiday = private_ / "holiday.ts";
    run_ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=10", "-frames:v", "5", holiday.string()});
    const std::string clip = read_file(make_clip(makes_ / "clip.mov", {.seconds = 0.5}).string());
    const std::string neighbour = upload("IMG_0002.MOV", clip) + ".mov";
    files_.write(neighbour, clip);
    const fs::path uploads = upload_folder();

    const std::vector<Disguise> disguises{
        {"playlist",
         "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:0.5,\n" + holiday.string() + "\n#EXT-X-ENDLIST\n",
         {holiday}},
        {"concat", "ffconcat version 1.0\nfile " + neighbour + "\n", {files_ / neighbour, uploads / neighbour}},
        {"matroska", made("a.mkv", {})},
        {"mpegts", made("a.ts", {})},
        {"avi", made("a.avi", {})},
        {"h264", made("a.h264", {})},
        {"jpeg", made("a.jpg", {"-frames:v", "1", "-update", "1"})},
    };

    // Read the way ffprobe chooses by itself, each is a video, and opens what
    // it names.
    for (const Disguise& d : disguises) {
        const fs::path file = files_.write(d.name + ".mp4", d.contents);
        OpenWatch watch;
        for (const fs::path& named : d.names)
            watch.watch(named);
        EXPECT_TRUE(has_picture(describe(file))) << d.name;
        if (!d.names.empty()) {
            EXPECT_EQ(watch.opened().count(d.names.front().string()), 1U) << d.name;
        }
    }

    OpenWatch watch;
    for (const Disguise& d : disguises)
        for (const fs::path& named : d.names)
            watch.watch(named);

    std::vector<fs::path> paths;
    for (const Disguise& d : disguises)
        for (const char* suffix : {".mp4", ".mov", ".m4v"})
            paths.push_back(files_.write(d.name + suffix, d.contents));
    // The way any unreadable video is refused.
    paths.push_back(files_.write("junk.mp4", "not a video at all"));
    // An MP4 of the M4V brand by path, a MOV by upload.
    const std::set<std::string> real{"m4v-brand.mp4", "sent-real.mov"};
    paths.push_back(make_clip(files_ / "m4v-brand.mp4", {.seconds = 0.5, .extra = {"-f", "ipod"}}));
    Json list = Json::array();
    for (const fs::path& path : paths)
        list.push_back(path.string());
    Json registered = post_json("/api/sources", Json{{"paths", list}});
    std::vector<std::string> ids;
    for (const Json& source : registered["sources"]) {
        EXPECT_NE(fs::path(source["name"].get<std::string>()).extension(), ".m4v");
        ids.push_back(source["id"]);
    }
    Json ignored = Json::array();
    for (const Disguise& d : disguises)
        ignored.push_back(Json{{"nom", d.name + ".m4v"}, {"raison", "format non pris en charge"}});
    EXPECT_EQ(registered["ignorees"], ignored);

    for (const Disguise& d : disguises) {
        for (const char* suffix : {".mp4", ".mov"})
            ids.push_back(upload("sent-" + d.name + suffix, d.contents));
        Response refused = put("/api/import?name=sent-" + d.name + ".m4v", d.contents);
        EXPECT_EQ(refused.status, 400) << d.name;
        EXPECT_EQ(Json::parse(refused.body).value("error", ""), kFormatText) << d.name;
    }
    ids.push_back(upload("sent-real.mov", clip));
    ASSERT_EQ(ids.size(), disguises.size() * 4 + 1 + real.size());

    const Json end = finished(start_job(job_request(ids, Json{{"count", 1}})));
    EXPECT_EQ(watch.opened(), std::set<std::string>{});

    std::set<std::string> exported;
    for (const Json& result : end["results"])
        exported.insert(result["source"]["name"].get<std::string>());
    EXPECT_EQ(exported, real);
    EXPECT_EQ(end["completed"], real.size());

    std::map<std::string, Json> errors;
    for (const Json& error : end["errors"])
        errors[error["source"].get<std::string>()] = error;
    const Json junk = errors["junk.mp4"];
    EXPECT_EQ(junk.value("error", ""), kGeneralText);
    EXPECT_EQ(junk.value("variants_skipped", 0), 1);
    for (const Disguise& d : disguises) {
        for (const std::string sent : {"", "sent-"}) {
            for (const char* suffix : {".mp4", ".mov"}) {
                const std::string name = sent + d.name + suffix;
                Json expected = junk;
                expected["source"] = name;
                EXPECT_EQ(errors[name], expected);
            }
        }
    }
    EXPECT_EQ(end["errors"].size(), disguises.size() * 4 + 1);

    std::size_t variants = 0;
    for (const std::string& entry : orvane::test::tree(end["output_directory"].get<std::string>()))
        variants += fs::path(entry).filename().string().rfind("variante-", 0) == 0;
    EXPECT_EQ(variants, real.size());
}

}  // namespace
