// The asset endpoint over real HTTPS: hostile addresses get the scope's
// answer with the exact status, and only files inside it are served. The
// endpoint trusts its certificate in the web context, which needs a display:
// the suite brings its own Xvfb.

#include "cadre/asset_scope.hpp"
#include "cadre/asset_server.hpp"
#include "cadre/url.hpp"
#include "support/scratch_folder.hpp"
#include "support/xvfb_display.hpp"

#include <curl/curl.h>
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace orvane::cadre {
namespace {
namespace fs = std::filesystem;

struct Answer {
    long status = 0;
    std::string body;
};

std::size_t keep(char* data, std::size_t size, std::size_t count, void* out)
{
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

// The address goes out byte for byte: no dot segment is resolved on the way.
Answer fetch(const std::string& url, const std::vector<std::string>& headers = {}, const char* method = nullptr)
{
    Answer answer;
    CURL* curl = curl_easy_init();
    curl_slist* list = nullptr;
    for (const auto& h : headers)
        list = curl_slist_append(list, h.c_str());
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
    // The certificate is made at each start and handed to no one but the web views.
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
    if (method)
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, keep);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.body);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
    CURLcode done = curl_easy_perform(curl);
    EXPECT_EQ(done, CURLE_OK) << url << ": " << curl_easy_strerror(done);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
    curl_slist_free_all(list);
    curl_easy_cleanup(curl);
    return answer;
}

class AssetEndpoint : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        display = new essai::XvfbDisplay;
        ASSERT_NO_FATAL_FAILURE(display->start("640x480x24"));
        setenv("DISPLAY", display->name().c_str(), 1);
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
        scratch = new essai::ScratchFolder("orvane-assets");
        root = &scratch->path();
        for (const char* folder : {"allowed/sub", "allowed/.cache", "secret"})
            fs::create_directories(*root / folder);
        for (const char* file : {"allowed/a.jpg", "allowed/sub/b.jpg", "allowed/.hidden.jpg", "allowed/.cache/c.jpg",
                                 "allowed/%2e%2e", "secret/s.jpg"})
            std::ofstream(*root / file) << "content of " << file;
        fs::create_symlink(*root / "secret" / "s.jpg", *root / "allowed" / "link-out.jpg");
        fs::create_symlink(*root / "secret", *root / "allowed" / "dir-out");
        fs::create_symlink(*root / "allowed" / "sub" / "b.jpg", *root / "allowed" / "link-in.jpg");
        scope = new AssetScope;
        ASSERT_TRUE(scope->allow_directory(*root / "allowed").ok());
        server = new AssetServer;
        auto started = server->start(*scope);
        ASSERT_TRUE(started.ok()) << started.error();
    }
    static void TearDownTestSuite()
    {
        delete scratch;
        delete display;
    }

    // The endpoint lives as long as the process; so do these.
    static inline essai::XvfbDisplay* display = nullptr;
    static inline essai::ScratchFolder* scratch = nullptr;
    static inline const fs::path* root = nullptr;
    static inline AssetScope* scope = nullptr;
    static inline AssetServer* server = nullptr;

    static std::string origin() { return "https://127.0.0.1:" + std::to_string(server->port()); }
    // As the page builds it: the whole file path as one encoded segment.
    static std::string address(const std::string& file) { return server->base() + encode_uri_component(file); }
    static std::string under_root(const std::string& relative) { return root->string() + "/" + relative; }
};

TEST_F(AssetEndpoint, AnswersHostileAddressesWithTheirStatus)
{
    const std::string secret = server->base().substr(origin().size() + 1, 64);
    const std::string encoded_root = encode_uri_component(root->string());
    struct {
        std::string url;
        long status;
        const char* file;  // the file whose content is served
    } cases[] = {
        {address(under_root("allowed/a.jpg")), 200, "allowed/a.jpg"},
        {address(under_root("allowed/sub/b.jpg")), 200, "allowed/sub/b.jpg"},
        {address(under_root("allowed/link-in.jpg")), 200, "allowed/sub/b.jpg"},
        // Raw slashes after the secret name the same path.
        {server->base() + under_root("allowed/a.jpg"), 200, "allowed/a.jpg"},
        // Dot segments of the address itself are resolved before the path is read.
        {server->base() + under_root("allowed/../secret/s.jpg"), 403, nullptr},
        {origin() + "/../" + secret + "/" + encoded_root + "%2Fallowed%2Fa.jpg", 200, "allowed/a.jpg"},
        {origin() + "/x/../" + secret + "/" + encoded_root + "%2Fallowed%2Fa.jpg", 200, "allowed/a.jpg"},
        // Dot segments that decoding would bring in: the HTTP layer refuses the request.
        {address(under_root("allowed/../secret/s.jpg")), 400, nullptr},
        {server->base() + encoded_root + "%2Fallowed%2F%2e%2e%2Fsecret%2Fs.jpg", 400, nullptr},
        {server->base() + encoded_root + "%2Fallowed%2F%2E%2E%2Fsecret%2Fs.jpg", 400, nullptr},
        {server->base() + encoded_root + "%2Fallowed%2F..%2fsecret%2fs.jpg", 400, nullptr},
        {server->base() + encoded_root + "%2Fallowed%2F%2e%2e", 400, nullptr},
        // Decoded once: what a second encoding leaves is part of a name.
        {server->base() + encoded_root + "%2Fallowed%2F%252e%252e", 200, "allowed/%2e%2e"},
        {server->base() + encoded_root + "%2Fallowed%2F%252e%252e%252Fsecret%252Fs.jpg", 403, nullptr},
        {server->base() + encode_uri_component(encode_uri_component(under_root("allowed/a.jpg"))), 403, nullptr},
        {server->base() + encode_uri_component(address(under_root("allowed/a.jpg"))), 403, nullptr},
        {address(under_root("allowed/link-out.jpg")), 403, nullptr},
        {address(under_root("allowed/dir-out/s.jpg")), 403, nullptr},
        {address(under_root("allowed/.hidden.jpg")), 403, nullptr},
        {address(under_root("allowed/.cache/c.jpg")), 403, nullptr},
        {address(under_root("allowed")), 403, nullptr},
        {address(under_root("allowed/missing.jpg")), 403, nullptr},
        {address(under_root("secret/s.jpg")), 403, nullptr},
        {address("/etc/passwd"), 403, nullptr},
        {address("allowed/a.jpg"), 403, nullptr},
        // A NUL byte or a broken escape: the HTTP layer refuses the request.
        {address(under_root("allowed/a.jpg")) + "%00", 400, nullptr},
        {address(under_root("allowed/a.jpg")) + "%00.png", 400, nullptr},
        {server->base() + encoded_root + "%2Fallowed%2Fa.jpg%00%2F..%2F..%2Fsecret%2Fs.jpg", 400, nullptr},
        {address(under_root("allowed/a.jpg")) + "%2", 400, nullptr},
        {address(under_root("allowed/a.jpg")) + "%zz", 400, nullptr},
        // No path, no secret, a wrong secret.
        {server->base(), 403, nullptr},
        {origin() + "/" + secret, 403, nullptr},
        {origin() + "/", 403, nullptr},
        {origin() + "/" + encode_uri_component(under_root("allowed/a.jpg")), 403, nullptr},
        {origin() + "/" + secret + "0/" + encode_uri_component(under_root("allowed/a.jpg")), 403, nullptr},
        {origin() + "/" + secret.substr(0, 63) + "/" + encode_uri_component(under_root("allowed/a.jpg")), 403, nullptr},
        {origin() + "/" + std::string(64, '0') + "/" + encode_uri_component(under_root("allowed/a.jpg")), 403, nullptr},
    };
    for (const auto& c : cases) {
        Answer answer = fetch(c.url);
        EXPECT_EQ(answer.status, c.status) << c.url;
        if (c.file)
            EXPECT_EQ(answer.body, std::string("content of ") + c.file) << c.url;
        else
            EXPECT_EQ(answer.body, "") << c.url;
    }
}

TEST_F(AssetEndpoint, AnswersOnlyItsOwnHostAndReads)
{
    std::string file = address(under_root("allowed/a.jpg"));
    EXPECT_EQ(fetch(file, {"Host: localhost:" + std::to_string(server->port())}).status, 403);
    EXPECT_EQ(fetch(file, {"Host: 127.0.0.1"}).status, 403);
    EXPECT_EQ(fetch(file, {"Host: evil.example"}).status, 403);
    EXPECT_EQ(fetch(file, {}, "POST").status, 405);
    EXPECT_EQ(fetch(file, {}, "PUT").status, 405);
    EXPECT_EQ(fetch(file, {}, "DELETE").status, 405);
    Answer part = fetch(file, {"Range: bytes=0-6"});
    EXPECT_EQ(part.status, 206);
    EXPECT_EQ(part.body, "content");
    EXPECT_EQ(fetch(file, {"Range: bytes=99999-"}).status, 416);
    EXPECT_EQ(fetch(file, {"Range: bytes=-0"}).status, 416);
    // Ranges that cannot be read are no ranges: the whole file.
    const std::string whole = "content of allowed/a.jpg";
    for (const char* range : {"bytes="
                              "1234567890123456789012345678901234567890-",
                              "bytes=0-1234567890123456789012345678901234567890", "bytes=0-1,5-6", "bytes=-+1",
                              "bytes=1-0", "octets=0-1"}) {
        Answer answer = fetch(file, {std::string("Range: ") + range});
        EXPECT_EQ(answer.status, 200) << range;
        EXPECT_EQ(answer.body, whole) << range;
    }
    EXPECT_EQ(fetch(address(under_root("allowed/link-out.jpg")), {"Range: bytes=0-6"}).status, 403);
}

}  // namespace
}  // namespace orvane::cadre
