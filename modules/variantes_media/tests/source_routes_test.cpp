// Registering, uploading, removing and clearing sources on the running engine.
#include "support/public_texts.hpp"
#include "support/running_engine.hpp"

#include "orvane_media/json.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using orvane::Json;
using orvane::test::Response;
using orvane::test::ScratchFolder;

using orvane::test::kFormatText;
using orvane::test::kGeneralText;

// Creates any missing parent folders, then a file of `size` 'x' bytes, 3 by default.
void touch(const fs::path& path, std::size_t size = 3)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << std::string(size, 'x');
}

class Sources : public orvane::test::RunningEngine {
protected:
    Json info() { return get_json("/api/info"); }
    // Collects the `key` field of each entry in `list`, in order.
    std::vector<std::string> names_of(const Json& list, const char* key)
    {
        std::vector<std::string> out;
        for (const auto& e : list)
            out.push_back(e[key]);
        return out;
    }
    ScratchFolder files_;
};

// Expected order is bytewise by path under the folder: ".cache/d.png" before "B.png" before
// "a.JPG" before "e.jpg" before "sub/c.mp4". The hidden file .DS_Store is dropped without an
// ignored entry, while the file inside the hidden folder .cache is still listed. The folder link
// zlink is not followed, but the file link e.jpg is.
TEST_F(Sources, FolderWalkSortsSkipsHiddenNamesAndTellsWhy)
{
    fs::path root = files_ / "lot";
    touch(root / ".DS_Store");
    touch(root / "a.JPG");
    touch(root / "b.txt");
    touch(root / "sub" / "c.mp4", 10);
    touch(root / ".cache" / "d.png");
    touch(root / "B.png");
    fs::create_directory_symlink(root / "sub", root / "zlink");  // not entered
    fs::create_symlink(root / "a.JPG", root / "e.jpg");          // a link to a file counts

    Json answer = post_json("/api/sources", Json{{"paths", {root.string() + "/"}}});
    ASSERT_EQ(last_status(), 200) << answer;
    EXPECT_EQ(names_of(answer["sources"], "name"),
              (std::vector<std::string>{"d.png", "B.png", "a.JPG", "e.jpg", "c.mp4"}));
    EXPECT_EQ(answer["sources"][4]["type"], "video");
    EXPECT_EQ(answer["sources"][4]["size"], 10);
    EXPECT_EQ(answer["sources"][0]["type"], "image");
    // b.txt is the only ignored entry, and it is given a reason.
    EXPECT_EQ(answer["ignorees"], Json::array({Json{{"nom", "b.txt"}, {"raison", "format non pris en charge"}}}));
    auto keys = std::vector<std::string>{};
    for (auto it = answer["sources"][0].begin(); it != answer["sources"][0].end(); ++it)
        keys.push_back(it.key());
    // The key order checked here is the order in which the Json object yields its keys when
    // iterated.
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "size", "type"}));
    EXPECT_EQ(answer["sources"][0]["id"].get<std::string>().size(), 32U);
    EXPECT_EQ(info()["imports"].size(), 5U);
}

// A relative path, an empty path and a missing file are each reported as not found under their
// last component. The hidden file is dropped without an entry.
TEST_F(Sources, MissingRelativeEmptyAndHiddenPaths)
{
    touch(files_ / ".secret.jpg");
    touch(files_ / "one.webp");
    Json answer = post_json(
        "/api/sources", Json{{"paths",
                              {"relative/x.jpg", "", (files_ / "nope.jpg").string(), (files_ / ".secret.jpg").string(),
                               (files_ / "one.webp").string(), (files_ / "one.webp").string()}}});
    ASSERT_EQ(last_status(), 200);
    EXPECT_EQ(answer["ignorees"], Json::array({Json{{"nom", "x.jpg"}, {"raison", "introuvable"}},
                                               Json{{"nom", ""}, {"raison", "introuvable"}},
                                               Json{{"nom", "nope.jpg"}, {"raison", "introuvable"}}}));
    // Two ids for one file show that sources are not merged by path.
    ASSERT_EQ(answer["sources"].size(), 2U);  // the same file twice is two sources
    EXPECT_NE(answer["sources"][0]["id"], answer["sources"][1]["id"]);
}

TEST_F(Sources, BadBodiesGetTheGeneralText)
{
    // paths given as a string, as a list holding a number, or missing altogether, and a body that
    // is an array, all fail the whole request.
    for (const Json& body : {Json{{"paths", "x"}}, Json{{"paths", {1}}}, Json::object(), Json::array()}) {
        Json answer = post_json("/api/sources", body);
        EXPECT_EQ(last_status(), 400);
        EXPECT_EQ(answer["error"], kGeneralText);
    }
}

// 66 files for a limit of 64: the first 64 become sources, and the other 2 are ignored with the
// limit reason. Once the limit is full, an upload is refused with the general text rather than the
// format text.
TEST_F(Sources, SixtyFourSourcesAtMost)
{
    fs::path root = files_ / "many";
    for (int i = 0; i < 66; ++i) {
        const std::string number = std::to_string(100 + i);
        touch(root / ("f" + number + ".png"));
    }
    Json answer = post_json("/api/sources", Json{{"paths", {root.string()}}});
    EXPECT_EQ(answer["sources"].size(), 64U);
    EXPECT_EQ(answer["ignorees"].size(), 2U);
    EXPECT_EQ(answer["ignorees"][0]["raison"], "limite de 64 sources");
    Response refused = put("/api/import?name=x.jpg", "abc");
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(orvane::parse_json(refused.body)["error"], kGeneralText);
}

TEST_F(Sources, UploadKeepsTheLastComponentAndLowerCasesTheSuffix)
{
    // The name decodes to "../../etc/./Photo.JPG/". Only its last non-empty component is kept, and
    // the stored copy gets the lower-cased suffix ".jpg".
    Response r = put("/api/import?name=..%2F..%2Fetc%2F.%2FPhoto.JPG%2F", "hello");
    ASSERT_EQ(r.status, 201) << r.body;
    Json answer = orvane::parse_json(r.body);
    EXPECT_EQ(answer["name"], "Photo.JPG");
    EXPECT_EQ(answer["size"], 5);
    fs::path copy = fs::path(upload_folder()) / (answer["id"].get<std::string>() + ".jpg");
    EXPECT_TRUE(fs::exists(copy));
    std::ifstream in(copy);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "hello");
    EXPECT_EQ(info()["imports"], Json::array({Json{{"id", answer["id"]}, {"name", "Photo.JPG"}, {"size", 5}}}));
}

TEST_F(Sources, LargeUploadIsCopiedWhole)
{
    // 5 MiB plus 17 bytes, filled with i*31 % 251 so that the content varies along the whole body;
    // the stored .mov copy must match it byte for byte.
    std::string body(5 * 1024 * 1024 + 17, '\0');
    for (std::size_t i = 0; i < body.size(); ++i)
        body[i] = static_cast<char>(i * 31 % 251);
    Response r = put("/api/import?name=clip.mov", body);
    ASSERT_EQ(r.status, 201) << r.body;
    Json answer = orvane::parse_json(r.body);
    std::ifstream in(fs::path(upload_folder()) / (answer["id"].get<std::string>() + ".mov"), std::ios::binary);
    EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(in), {}) == body);
}

TEST_F(Sources, UploadRefusals)
{
    // Every case is refused with the format text: a name that is only a suffix, an empty suffix,
    // an unsupported suffix, no name at all, and a name of 256 characters (252 plus ".jpg").
    const std::pair<std::string, std::string> cases[] = {
        {"/api/import?name=.jpg", kFormatText},
        {"/api/import?name=photo.", kFormatText},
        {"/api/import?name=notes.txt", kFormatText},
        {"/api/import", kFormatText},
        {"/api/import?name=" + std::string(252, 'a') + ".jpg", kFormatText},
    };
    for (const auto& [target, text] : cases) {
        Response r = put(target, "abc");
        EXPECT_EQ(r.status, 400) << target;
        EXPECT_EQ(orvane::parse_json(r.body)["error"], text) << target;
    }
    // 251 characters plus ".jpg" makes 255, which is accepted.
    EXPECT_EQ(put("/api/import?name=" + std::string(251, 'a') + ".jpg", "abc").status, 201);
    Response empty = put("/api/import?name=a.jpg", "");
    EXPECT_EQ(orvane::parse_json(empty.body)["error"], kGeneralText);
    // The declared length is far beyond the 3 bytes actually sent; the answer is the general text,
    // not the format text.
    Response huge = send(orvane::test::request_text("PUT", "/api/import?name=a.jpg", port_,
                                                    token_header() + "Content-Length: 2147483649\r\n", "abc"));
    EXPECT_EQ(orvane::parse_json(huge.body)["error"], kGeneralText);
    EXPECT_EQ(put("/api/imports?name=a.jpg", "abc").status, 404);
}

TEST_F(Sources, InterruptedUploadLeavesNothingBehind)
{
    // The request declares 100 bytes but sends only the 11 of "only a part".
    Response r = send(orvane::test::request_text("PUT", "/api/import?name=a.png", port_,
                                                 token_header() + "Content-Length: 100\r\n", "only a part"));
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(orvane::parse_json(r.body)["error"], kGeneralText);
    EXPECT_TRUE(fs::is_empty(upload_folder()));
    EXPECT_EQ(info()["imports"], Json::array());
    // The reservation was given back: a full-size upload still fits.
    EXPECT_EQ(put("/api/import?name=a.png", "abc").status, 201);
}

TEST_F(Sources, RemoveAndClear)
{
    touch(files_ / "local.jpg");
    post_json("/api/sources", Json{{"paths", {(files_ / "local.jpg").string()}}});
    Json uploaded = orvane::parse_json(put("/api/import?name=u.png", "abc").body);
    put("/api/import?name=v.png", "abcd");
    fs::path copy = fs::path(upload_folder()) / (uploaded["id"].get<std::string>() + ".png");
    ASSERT_TRUE(fs::exists(copy));

    // An unknown id, a number and a null in the list do not fail the request; only the uploaded
    // copy is removed, which leaves 2 of the 3 imports.
    EXPECT_EQ(post_json("/api/sources/remove", Json{{"ids", {uploaded["id"], "unknown", 7, nullptr}}}),
              (Json{{"ok", true}}));
    EXPECT_FALSE(fs::exists(copy));
    EXPECT_EQ(info()["imports"].size(), 2U);

    // ids given as a string, as a number, missing, or as a list holding a list are each refused.
    for (const Json& body : {Json{{"ids", "some"}}, Json{{"ids", 3}}, Json::object(), Json{{"ids", {Json::array()}}}}) {
        Json answer = post_json("/api/sources/remove", body);
        EXPECT_EQ(last_status(), 400) << body;
        EXPECT_EQ(answer["error"], kGeneralText);
    }

    // Clearing deletes the uploaded copies but never the registered file that lives outside the
    // upload folder.
    EXPECT_EQ(post_json("/api/clear", Json::array()), (Json{{"ok", true}}));
    EXPECT_EQ(info()["imports"], Json::array());
    EXPECT_TRUE(fs::is_empty(upload_folder()));
    EXPECT_TRUE(fs::exists(files_ / "local.jpg"));  // never touched

    post_json("/api/sources", Json{{"paths", {(files_ / "local.jpg").string()}}});
    // The string "all" removes every source, and it too leaves the registered file itself in
    // place.
    EXPECT_EQ(post_json("/api/sources/remove", Json{{"ids", "all"}}), (Json{{"ok", true}}));
    EXPECT_EQ(info()["imports"], Json::array());
    EXPECT_TRUE(fs::exists(files_ / "local.jpg"));
}

// A home folder that cannot be resolved fails the whole request instead of adding an ignored
// entry.
TEST_F(Sources, HomeOfAnUnknownUserFailsTheRequest)
{
    Json answer = post_json("/api/sources", Json{{"paths", {"~nosuchuser-orvane/x.jpg"}}});
    EXPECT_EQ(last_status(), 400);
    EXPECT_EQ(answer["error"], kGeneralText);
}

}  // namespace
