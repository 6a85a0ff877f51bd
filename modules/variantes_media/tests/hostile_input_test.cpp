// Hostile requests against the running engine, each with its exact answer.
#include "support/public_texts.hpp"
#include "support/engine_with_jobs.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <set>

namespace {

using orvane::test::kBadSession;
using orvane::test::kFolder;
using orvane::test::kForeignOrigin;
using orvane::test::kFormat;
using orvane::test::kGeneral;
using orvane::test::kHostRequired;
using orvane::test::kNotFound;
using orvane::test::kUnknownRoute;
using orvane::test::kUpdate;

namespace fs = std::filesystem;

// Maps each byte through std::toupper as unsigned char, so no negative char value reaches it; the
// rows use it to send a job id that differs from the real one only in letter case.
std::string upper(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}
using orvane::Json;
using orvane::test::Response;

// JSON errors of the file route's Range handling. kBadRange is for a header value that does not
// parse as one bytes=first-last range. kOutOfFile is for one that parses but selects nothing
// inside the file, as the RangesWithFortyDigits rows expect.
const std::string kBadRange = R"({"error": "Plage invalide."})";
const std::string kOutOfFile = R"({"error": "Plage hors fichier."})";
// The HTTP layer's own page for a request it cannot parse.
const std::string kSyntaxPage = "<page>";

// `around` with a list nested `depth` deep in place of DEEP (500: within
// what the reader takes).
std::string deep(const std::string& around, std::size_t depth = 500)
{
    // 2 × depth bytes, all opening brackets first: depth 3 gives [[[]]], so the value adds depth
    // levels to whatever encloses DEEP.
    std::string value = std::string(depth, '[') + std::string(depth, ']');
    // Only the first DEEP is replaced and its four characters dropped, so around must hold the
    // marker; deep({"ids": DEEP}, 2) gives {"ids": [[]]}.
    return around.substr(0, around.find("DEEP")) + value + around.substr(around.find("DEEP") + 4);
}

// One raw request and the exact answer check expects for it; what labels failures.
struct Row {
    std::string what;
    std::string request;
    int status;
    std::string body;  // kSyntaxPage: the layer's HTML page
};

// Builds requests as raw HTTP/1.0 text, so heads can carry duplicate, missing or malformed lines
// exactly as written.
class Hostile : public orvane::test::EngineWithJobs {
protected:
    std::string port() const { return std::to_string(port_); }
    // Each header in lines must end with \r\n; the extra \r\n closes the head, and no body
    // follows.
    std::string info_with(const std::string& lines) { return "GET /api/info HTTP/1.0\r\n" + lines + "\r\n"; }
    // The one Host value the rows below expect to be accepted: the literal loopback address with
    // the engine's port.
    std::string host_line() const { return "Host: 127.0.0.1:" + port() + "\r\n"; }
    // Host and token come first and Content-Length is taken from body, so extra lines land after
    // them; a second Content-Length in extra makes a duplicate, as MalformedHeads uses.
    std::string post_text(const std::string& target, const std::string& body, const std::string& extra = "")
    {
        return "POST " + target + " HTTP/1.0\r\n" + host_line() + token_header()
               + "Content-Length: " + std::to_string(body.size()) + "\r\n" + extra + "\r\n" + body;
    }
    // Rows marked kSyntaxPage expect the HTTP layer's own HTML page, checked only by its type and
    // by the absence of nosniff, since its body is not compared. Every other row expects the
    // engine's JSON, compared byte for byte and sent with nosniff.
    void check(const std::vector<Row>& rows)
    {
        for (const Row& row : rows) {
            Response r = send(row.request);
            EXPECT_EQ(r.status, row.status) << row.what;
            // A plain string compare against the marker <page>, so no real JSON body may equal it.
            if (row.body == kSyntaxPage) {
                EXPECT_EQ(r.header("content-type"), "text/html;charset=utf-8") << row.what;
                EXPECT_EQ(r.header("x-content-type-options"), "") << row.what;
            } else {
                EXPECT_EQ(r.body, row.body) << row.what;
                EXPECT_EQ(r.header("content-type"), "application/json; charset=utf-8") << row.what;
                EXPECT_EQ(r.header("x-content-type-options"), "nosniff") << row.what;
            }
        }
        // Whatever came before, the engine still serves.
        EXPECT_EQ(get("/api/info", token_header()).status, 200);
    }
};

TEST_F(Hostile, HostsOfARebindingAttack)
{
    const std::string t = token_header();
    const std::string p = port();
    std::vector<Row> rows;
    // The neighbouring port wraps to 1 when the engine holds 65535, so that entry is always a
    // valid port other than the engine's.
    for (const std::string& host :
         std::vector<std::string>{"evil.com",
                                  "evil.com:" + p,
                                  "127.0.0.1.evil.com",
                                  "127.0.0.1.evil.com:" + p,
                                  "localhost:" + p + ".evil",
                                  "localhost." + p,
                                  "localhost.:" + p,
                                  "",
                                  "127.0.0.1:" + std::to_string(port_ == 65535 ? 1 : port_ + 1),
                                  "127.0.0.1:0" + p,
                                  "127.0.0.1:" + p + "@evil.com",
                                  "evil.com#127.0.0.1:" + p,
                                  "[::1]:" + p,
                                  "2130706433:" + p,
                                  "127.1:" + p,
                                  "0x7f000001:" + p,
                                  "LocalHost:" + p,
                                  "localhost",
                                  "127.0.0.1",
                                  "127.0.0.1:" + p + ":" + p})
        rows.push_back({"Host " + host, info_with("Host: " + host + "\r\n" + t), 403, kHostRequired});
    // A request with no Host line at all is refused the same way.
    rows.push_back({"no Host", info_with(t), 403, kHostRequired});
    // With two Host lines, the pair of rows expects only the first to count: evil.com first is
    // refused, and the right host first is served. The expected body comes from a live request
    // made while the rows are built, so the info answer must be the same on both calls.
    rows.push_back({"evil Host first", info_with("Host: evil.com\r\n" + host_line() + t), 403, kHostRequired});
    rows.push_back(
        {"right Host first", info_with(host_line() + "Host: evil.com\r\n" + t), 200, get("/api/info", t).body});
    // The page holds the token: a rebound name must not get it.
    rows.push_back({"page for evil.com", "GET / HTTP/1.0\r\nHost: evil.com\r\n\r\n", 403, kHostRequired});
    rows.push_back(
        {"page for evil.com with the port", "GET / HTTP/1.0\r\nHost: evil.com:" + p + "\r\n\r\n", 403, kHostRequired});
    // A wrong token with a foreign Host still gets kHostRequired, not kBadSession, so the Host
    // check is expected to come before the token check.
    rows.push_back(
        {"Host before the token", info_with("Host: evil.com\r\nX-Orvane-Token: wrong\r\n"), 403, kHostRequired});
    // A target in absolute form names another host inside the request line. With a correct Host
    // line it is expected to be looked up as a path and not found, never served as /api/info.
    rows.push_back(
        {"absolute target", "GET http://evil.com/api/info HTTP/1.0\r\n" + host_line() + t + "\r\n", 404, kNotFound});
    check(rows);
}

TEST_F(Hostile, ForeignAndNullOrigins)
{
    const std::string t = token_header();
    const std::string p = port();
    std::vector<Row> rows;
    for (const std::string& origin :
         std::vector<std::string>{"null", "NULL", "http://evil.com", "http://127.0.0.1:" + p + ".evil.com",
                                  "http://127.0.0.1:" + p + "/", "https://127.0.0.1:" + p, "HTTP://127.0.0.1:" + p,
                                  "http://127.0.0.1", "http://localhost", "http://127.0.0.1:" + p + "@evil.com",
                                  "file://", "http://[::1]:" + p, "http://127.0.0.1:" + p + " http://evil.com"})
        rows.push_back(
            {"Origin " + origin, info_with(host_line() + "Origin: " + origin + "\r\n" + t), 403, kForeignOrigin});
    // The page itself is refused to a null Origin before any token is asked for.
    rows.push_back(
        {"page with a null Origin", "GET / HTTP/1.0\r\n" + host_line() + "Origin: null\r\n\r\n", 403, kForeignOrigin});
    // A state-changing POST is expected to be refused by its Origin even with a valid token and
    // body.
    rows.push_back({"POST with a foreign Origin", post_text("/api/clear", "{}", "Origin: http://evil.com\r\n"), 403,
                    kForeignOrigin});
    // No token is sent, yet the answer names the Origin, so the Origin check comes first; the next
    // row shows that the Host check comes before both.
    rows.push_back({"Origin before the token", info_with(host_line() + "Origin: null\r\n"), 403, kForeignOrigin});
    rows.push_back({"Host before Origin", info_with("Host: evil.com\r\nOrigin: null\r\n" + t), 403, kHostRequired});
    // Two Origin lines: the first, correct one decides and the request is served, so the second,
    // null one is never acted on.
    rows.push_back({"foreign Origin second",
                    info_with(host_line() + "Origin: http://127.0.0.1:" + p + "\r\nOrigin: null\r\n" + t), 200,
                    get("/api/info", t).body});
    check(rows);
}

TEST_F(Hostile, TokensOfEveryWrongLength)
{
    // Every length below depends on the token being 43 characters.
    ASSERT_EQ(token_.size(), 43U);
    std::vector<Row> rows;
    auto with_token = [&](const std::string& candidate) {
        return info_with(host_line() + "X-Orvane-Token: " + candidate + "\r\n");
    };
    for (std::size_t length = 0; length <= 64; ++length) {
        if (length == token_.size())
            continue;
        // Shorter candidates are prefixes of the token and longer ones are the token padded with
        // A. Length 10 sends its first ten characters; length 50 sends the token and seven As.
        // Each is tried both in the header and in the query.
        std::string candidate =
            length < token_.size() ? token_.substr(0, length) : token_ + std::string(length - token_.size(), 'A');
        rows.push_back({"header of " + std::to_string(length), with_token(candidate), 403, kBadSession});
        rows.push_back({"query of " + std::to_string(length),
                        "GET /api/info?token=" + candidate + " HTTP/1.0\r\n" + host_line() + "\r\n", 403, kBadSession});
    }
    // Far longer header values, up to 10000 bytes, repeat the token's first character and are
    // refused like any wrong token.
    for (std::size_t length : {std::size_t{100}, std::size_t{1000}, std::size_t{10000}})
        rows.push_back(
            {"header of " + std::to_string(length), with_token(std::string(length, token_[0])), 403, kBadSession});
    // Each position is changed once, to B where the token has A and to A everywhere else, so every
    // candidate differs from the token in exactly one character.
    for (std::size_t at = 0; at < token_.size(); ++at) {
        std::string changed = token_;
        changed[at] = changed[at] == 'A' ? 'B' : 'A';
        rows.push_back({"one character changed at " + std::to_string(at), with_token(changed), 403, kBadSession});
    }
    // An encoded NUL after a correct token makes the decoded value one byte longer, and it is
    // refused.
    rows.push_back({"NUL after the token in the query",
                    "GET /api/info?token=" + token_ + "%00 HTTP/1.0\r\n" + host_line() + "\r\n", 403, kBadSession});
    // A plus sign splits the token in two; whether it is read as a blank or as a plus, the value
    // no longer equals the token.
    rows.push_back({"blank inside the query token",
                    "GET /api/info?token=" + token_.substr(0, 20) + "+" + token_.substr(20) + " HTTP/1.0\r\n"
                        + host_line() + "\r\n",
                    403, kBadSession});
    // The token must be the value of the token parameter; as a parameter name it counts for
    // nothing.
    rows.push_back({"token as the name of the parameter",
                    "GET /api/info?" + token_ + "=token HTTP/1.0\r\n" + host_line() + "\r\n", 403, kBadSession});
    // A header whose name only starts with X-Orvane-Token is not the token header.
    rows.push_back(
        {"token in another header", info_with(host_line() + "X-Orvane-Tokens: " + token_ + "\r\n"), 403, kBadSession});
    // Percent-encodes every character as %XX from the hex digits of its byte: A, byte 0x41,
    // becomes %41. The row after expects the query to be decoded before the compare, so the fully
    // encoded token is accepted.
    std::string encoded;
    for (char c : token_)
        encoded += "%" + std::string(1, "0123456789ABCDEF"[c >> 4]) + "0123456789ABCDEF"[c & 15];
    rows.push_back({"percent-encoded query token",
                    "GET /api/info?token=" + encoded + " HTTP/1.0\r\n" + host_line() + "\r\n", 200,
                    get("/api/info", token_header()).body});
    // Wrong tokens on POST and PUT are refused before the body is used.
    rows.push_back({"POST with a wrong token",
                    "POST /api/clear HTTP/1.0\r\n" + host_line() + "X-Orvane-Token: x\r\nContent-Length: 2\r\n\r\n{}",
                    403, kBadSession});
    rows.push_back(
        {"PUT with a wrong token",
         "PUT /api/import?name=a.jpg HTTP/1.0\r\n" + host_line() + "X-Orvane-Token: x\r\nContent-Length: 3\r\n\r\nabc",
         403, kBadSession});
    check(rows);
    // The refused PUT of a.jpg left no import behind.
    EXPECT_EQ(get_json("/api/info")["imports"], Json::array());
}

// The decoded name keeps only what follows its last slash, so directory parts vanish, while
// backslashes stay as plain characters. Names left empty, made of dots, holding a NUL or over 255
// characters get 400 with kFormat. For example, ..%2F..%2Fx.png%2F.. decodes to ../../x.png/..,
// whose last part is .., so it is refused.
TEST_F(Hostile, UploadNames)
{
    struct NameRow {
        std::string query;
        int status;
        std::string name_or_error;  // the registered name, or the error answer
    };
    // 251 a plus .jpg makes 255 characters and is kept, while 252 makes 256 and is refused. A
    // double-encoded name is decoded once only, so %252E%252E%252F stays in the name as the text
    // %2E%2E%2F.
    const std::vector<NameRow> rows{
        {"name=a%2Fb.jpg", 201, "b.jpg"},
        {"name=%2Fetc%2Fpasswd.png", 201, "passwd.png"},
        {"name=..%2F..%2F..%2Ftmp%2Fx.png", 201, "x.png"},
        {"name=..%2F..%2Fx.png%2F..", 400, kFormat},
        {"name=..", 400, kFormat},
        {"name=..%2F", 400, kFormat},
        {"name=.", 400, kFormat},
        {"name=%2F", 400, kFormat},
        {"name=%2F%2F%2F", 400, kFormat},
        {"name=a%5Cb.jpg", 201, "a\\b.jpg"},
        {"name=a%00.jpg", 400, kFormat},
        {"name=%00.jpg", 400, kFormat},
        {"name=x.jpg%00.txt", 400, kFormat},
        {"name=x.txt%00.jpg", 400, kFormat},
        {"name=x.jpg%00", 400, kFormat},
        {"name=a%00%2Fx.jpg", 400, kFormat},
        {"name=" + std::string(296, 'a') + ".jpg", 400, kFormat},
        {"name=" + std::string(251, 'a') + ".jpg", 201, std::string(251, 'a') + ".jpg"},
        {"name=" + std::string(252, 'a') + ".jpg", 400, kFormat},
        {"name=%FF.jpg", 201, "\xEF\xBF\xBD.jpg"},
        {"name=%2E%2E%2Fx.webp", 201, "x.webp"},
        {"name=%252E%252E%252Fx.jpg", 201, "%2E%2E%2Fx.jpg"},
    };
    // 251 percent-encoded two-byte sequences, matched below by the same count of decoded accents.
    std::string hundred_accents;
    for (int i = 0; i < 251; ++i)
        hundred_accents += "%C3%A9";
    std::vector<NameRow> all = rows;
    std::string accents;
    for (int i = 0; i < 251; ++i)
        accents += "\xC3\xA9";
    all.push_back({"name=" + hundred_accents + ".mp4", 201, accents + ".mp4"});  // 255 code points, 506 bytes
    // One more accent makes 256 code points and is refused, while the 506 bytes above were
    // accepted: the limit counts characters, not bytes.
    all.push_back({"name=" + hundred_accents + "%C3%A9.mp4", 400, kFormat});

    // Expected file names in the upload folder: each accepted upload's id joined to the extension
    // of its registered name, taken from its last dot; every accepted name above has one.
    std::set<std::string> copies;
    for (const NameRow& row : all) {
        // Every upload is the three bytes abc, so each accepted answer reports size 3.
        Response r = put("/api/import?" + row.query, "abc");
        EXPECT_EQ(r.status, row.status) << row.query;
        if (row.status != 201) {
            EXPECT_EQ(r.body, row.name_or_error) << row.query;
            continue;
        }
        Json answer = orvane::parse_json(r.body);
        EXPECT_EQ(answer["name"], row.name_or_error) << row.query;
        EXPECT_EQ(answer["size"], 3) << row.query;
        std::string name = answer["name"];
        copies.insert(answer["id"].get<std::string>() + name.substr(name.rfind('.')));
    }
    // Every copy is in the upload folder under its id, and nowhere else.
    std::set<std::string> found;
    for (const auto& entry : fs::directory_iterator(upload_folder()))
        found.insert(entry.path().filename().string());
    EXPECT_EQ(found, copies);
    std::set<std::string> beside;
    // The temporary root holds only the upload folder, so no name with .. or a leading slash
    // placed a file beside it.
    for (const auto& entry : fs::directory_iterator(tmp_.path()))
        beside.insert(entry.path().filename().string());
    EXPECT_EQ(beside, std::set<std::string>{fs::path(upload_folder()).filename().string()});
    // Each accepted upload adds exactly one import, and refused ones add none.
    EXPECT_EQ(get_json("/api/info")["imports"].size(), copies.size());
}

// Paths holding a NUL byte must not be cut at it. Sources are answered 200 with the path listed as
// introuvable, destinations and upload names get 400, and the last checks find nothing created.
TEST_F(Hostile, TextsHoldingNulNameNoFile)
{
    // Built with an explicit length, since a std::string made from the literal alone would stop at
    // the NUL and be empty.
    const std::string nul("\0", 1);
    const std::string photo = register_picture("photo.png");
    const std::string files = files_.path().string();
    const std::string out = out_.path().string();
    // The expected sources answer: no source, and one ignored entry named after the text past the
    // path's last slash, NUL included when it falls there. So files/photo.png NUL x.jpg is listed
    // as photo.png NUL x.jpg, and files NUL /photo.png as photo.png.
    auto introuvable = [](const std::string& nom) {
        return Json{{"sources", Json::array()}, {"ignorees", {{{"nom", nom}, {"raison", "introuvable"}}}}};
    };
    auto job_to = [&](const std::string& destination) {
        return Json{{"sources", {photo}}, {"destination", destination}}.dump();
    };
    auto sources = [](const std::string& path) { return Json{{"paths", {path}}}.dump(); };
    struct NulRow {
        std::string what;
        Response answer;
        int status;
        Json body;
    };
    // Each request is sent while this list is built, in the order written, since a braced list
    // evaluates its elements left to right.
    const std::vector<NulRow> rows{
        {"source, the file before the NUL exists", post("/api/sources", sources(files + "/photo.png" + nul + "x.jpg")),
         200, introuvable("photo.png" + nul + "x.jpg")},
        {"source, the folder before the NUL exists", post("/api/sources", sources(files + nul + "/photo.png")), 200,
         introuvable("photo.png")},
        {"source, a home folder", post("/api/sources", sources("~" + nul + "/photo.png")), 200,
         introuvable("photo.png")},
        {"destination, inside it", post("/api/jobs", job_to(out + "/nul-x" + nul + "/etc")), 400,
         Json{{"error", orvane::test::kFolderText}}},
        {"destination, the folder before the NUL exists", post("/api/jobs", job_to(out + nul)), 400,
         Json{{"error", orvane::test::kFolderText}}},
        {"upload name", put("/api/import?name=photo.png%00x.jpg", "abc"), 400,
         Json{{"error", orvane::test::kFormatText}}},
    };
    for (const NulRow& row : rows) {
        EXPECT_EQ(row.answer.status, row.status) << row.what;
        EXPECT_EQ(orvane::parse_json(row.answer.body), row.body) << row.what;
    }
    // Nothing was made from the text before a NUL: no folder, no job, no copy.
    EXPECT_EQ(orvane::test::tree(out_.path()), std::vector<std::string>{});
    EXPECT_EQ(orvane::test::tree(files_.path()), std::vector<std::string>{"photo.png"});
    EXPECT_EQ(orvane::test::tree(upload_folder()), std::vector<std::string>{});
    const Json info = get_json("/api/info");
    // info lists a single import, so none of the NUL paths registered a second one.
    EXPECT_EQ(info["imports"].size(), 1u) << info.dump();
}

// 512 levels of nesting parse and reach routing, which answers 404 for the unknown route, while
// 513 are refused with 400 and kGeneral. Bodies up to 65536 bytes are read, and one more byte is
// refused even when it is only announced. UTF-8 must be valid, and UTF-16 and UTF-32 bodies are
// read when well-formed.
TEST_F(Hostile, JsonBodies)
{
    // Adds depth copies of open, then depth copies of close: depth 2 with [ and ] gives [[]]. For
    // objects close is empty and the caller adds the innermost 0 and the braces, so depth 2 gives
    // {"":{"":0}}.
    auto nested = [](std::size_t depth, const std::string& open, const std::string& close) {
        std::string text;
        for (std::size_t i = 0; i < depth; ++i)
            text += open;
        for (std::size_t i = 0; i < depth; ++i)
            text += close;
        return text;
    };
    // Each ASCII character is followed by a zero byte, after FF FE when mark is set.
    auto utf16le = [](const std::string& ascii, bool mark) {
        std::string out = mark ? "\xFF\xFE" : "";
        for (char c : ascii)
            out += std::string{c, '\0'};
        return out;
    };
    // 32768 levels fill exactly 65536 bytes, within the size limit but over the depth limit. 8191
    // nested objects take five bytes a level, 40956 bytes in all, and are also refused for depth.
    // One bracket, 65534 blanks and one bracket make 65536 bytes and are read, while 65535 blanks
    // make 65537 and are refused. Brackets inside a string add no depth.
    const std::vector<Row> rows{
        {"100000 levels", post_text("/api/nothing", nested(100000, "[", "]")), 400, kGeneral},
        {"100000 levels on the job route", post_text("/api/jobs", nested(100000, "[", "]")), 400, kGeneral},
        {"32768 levels, 65536 bytes", post_text("/api/nothing", nested(32768, "[", "]")), 400, kGeneral},
        {"512 levels", post_text("/api/nothing", nested(512, "[", "]")), 404, kUnknownRoute},
        {"513 levels", post_text("/api/nothing", nested(513, "[", "]")), 400, kGeneral},
        {"513 levels of objects", post_text("/api/nothing", nested(513, "{\"\":", "") + "0" + std::string(513, '}')),
         400, kGeneral},
        {"brackets inside a string", post_text("/api/nothing", "[\"" + std::string(60000, '[') + "\"]"), 404,
         kUnknownRoute},
        {"8191 nested objects", post_text("/api/nothing", nested(8191, "{\"\":", "") + "0" + std::string(8191, '}')),
         400, kGeneral},
        {"65536 opening brackets", post_text("/api/nothing", std::string(65536, '[')), 400, kGeneral},
        {"65537 bytes", post_text("/api/nothing", "[" + std::string(65535, ' ') + "]"), 400, kGeneral},
        {"65537 bytes announced, none sent",
         "POST /api/nothing HTTP/1.0\r\n" + host_line() + token_header() + "Content-Length: 65537\r\n\r\n", 400,
         kGeneral},
        {"65536 bytes", post_text("/api/nothing", "[" + std::string(65534, ' ') + "]"), 404, kUnknownRoute},
        {"Content-Length of 40 digits",
         "POST /api/nothing HTTP/1.0\r\n" + host_line() + token_header() + "Content-Length: " + std::string(40, '9')
             + "\r\n\r\n{}",
         400, kGeneral},
        {"invalid UTF-8 byte", post_text("/api/nothing", "\"\xFF\""), 400, kGeneral},
        {"truncated UTF-8", post_text("/api/nothing", "{\"a\": \"\xC3\"}"), 400, kGeneral},
        {"overlong UTF-8", post_text("/api/nothing", "\"\xC0\xAF\""), 400, kGeneral},
        {"UTF-8 surrogate", post_text("/api/nothing", "\"\xED\xA0\x80\""), 400, kGeneral},
        {"beyond U+10FFFF", post_text("/api/nothing", "\"\xF4\x90\x80\x80\""), 400, kGeneral},
        {"invalid byte after the value", post_text("/api/nothing", "{}\xFF"), 400, kGeneral},
        {"escaped lone surrogate", post_text("/api/nothing", "\"\\ud800\""), 400, kGeneral},
        {"NUL byte after the value", post_text("/api/nothing", std::string("{}\0", 3)), 400, kGeneral},
        {"NUL byte then more", post_text("/api/nothing", std::string("{}\0{\"x\": 1}", 11)), 400, kGeneral},
        {"UTF-16 NUL after the value", post_text("/api/nothing", utf16le("{}", true) + std::string(2, '\0')), 400,
         kGeneral},
        {"UTF-16LE with a mark", post_text("/api/nothing", utf16le("{}", true)), 404, kUnknownRoute},
        {"UTF-16LE without a mark", post_text("/api/nothing", utf16le("{\"a\": 1}", false)), 404, kUnknownRoute},
        {"UTF-16BE", post_text("/api/nothing", std::string("\0{\0}", 4)), 404, kUnknownRoute},
        {"UTF-16 of an odd length", post_text("/api/nothing", utf16le("{}", true) + "x"), 400, kGeneral},
        {"UTF-16 lone high surrogate",
         post_text("/api/nothing", utf16le("\"", true) + std::string("\x00\xD8", 2) + utf16le("\"", false)), 400,
         kGeneral},
        {"UTF-16 lone low surrogate",
         post_text("/api/nothing", utf16le("\"", true) + std::string("\x00\xDC", 2) + utf16le("\"", false)), 400,
         kGeneral},
        {"UTF-16 surrogate at the end", post_text("/api/nothing", utf16le("\"", true) + std::string("\x00\xD8", 2)),
         400, kGeneral},
        {"UTF-32 beyond U+10FFFF", post_text("/api/nothing", std::string("\xFF\xFE\0\0\"\0\0\0\0\0\x11\0\"\0\0\0", 16)),
         400, kGeneral},
        {"UTF-32LE", post_text("/api/nothing", std::string("{\0\0\0}\0\0\0", 8)), 404, kUnknownRoute},
    };
    check(rows);
}

// Each member a route reads gets a list 500 levels deep, within the reader's limit, so the answer
// comes from that member's own check. settings as a whole gives kUpdate, layout and preset give
// kFormat, destination gives kFolder, and the others give kGeneral.
TEST_F(Hostile, DeepValuesInEveryMember)
{
    std::ofstream(files_ / "photo.png") << "registered, never read";
    std::string id = post_json("/api/sources", Json{{"paths", {(files_ / "photo.png").string()}}})["sources"][0]["id"];
    // src and dest wrap each job body in a registered source id and a real destination, so only
    // the member under test is wrong.
    const std::string src = "{\"sources\": [\"" + id + "\"], ";
    const std::string dest = ", \"destination\": \"" + out_.path().string() + "\"}";
    const std::vector<std::pair<std::string, std::string>> jobs{
        {"{\"sources\": DEEP}", kGeneral},
        {src + "\"preview\": DEEP" + dest, kGeneral},
        {src + "\"settings\": DEEP" + dest, kUpdate},
        {src + "\"settings\": {\"variation\": DEEP}" + dest, kGeneral},
        {src + "\"settings\": {\"count\": DEEP}" + dest, kGeneral},
        {src + "\"settings\": {\"fit\": DEEP}" + dest, kGeneral},
        {src + "\"settings\": {\"layout\": DEEP}" + dest, kFormat},
        {src + "\"settings\": {\"preset\": DEEP}" + dest, kFormat},
        {src + "\"destination\": DEEP}", kFolder},
    };
    std::vector<Row> rows;
    // The failure label keeps the first 60 characters of the body.
    for (const auto& [body, answer] : jobs)
        rows.push_back({"job " + body.substr(0, 60), post_text("/api/jobs", deep(body)), 400, answer});
    rows.push_back({"paths", post_text("/api/sources", deep("{\"paths\": DEEP}")), 400, kGeneral});
    rows.push_back({"ids", post_text("/api/sources/remove", deep("{\"ids\": DEEP}")), 400, kGeneral});
    rows.push_back({"cancel", post_text("/api/jobs/" + std::string(32, 'a') + "/cancel", deep("DEEP")), 400, kGeneral});
    // /api/clear reads no member, so the limit applies to the whole body: 512 levels are answered
    // ok and 513 are refused.
    rows.push_back({"clear, 513 deep", post_text("/api/clear", deep("DEEP", 513)), 400, kGeneral});
    rows.push_back({"clear, 512 deep", post_text("/api/clear", deep("DEEP", 512)), 200, R"({"ok": true})"});
    check(rows);
}

TEST_F(Hostile, DeepestBodiesOnConnectionThreads)
{
    // Each body nested as deep as the reader takes it (512 levels in all),
    // and one level deeper, in every member that a route reads, each on a
    // connection thread of its own: the thread's small stack holds the
    // deepest request, in the sanitizers' builds too.
    std::ofstream(files_ / "photo.png") << "registered, never read";
    // Three rounds repeat the whole table, each registering the file again for a fresh id.
    for (int round = 0; round < 3; ++round) {
        std::string id =
            post_json("/api/sources", Json{{"paths", {(files_ / "photo.png").string()}}})["sources"][0]["id"];
        const std::string job = "{\"sources\": [\"" + id + "\"], \"destination\": \"" + out_.path().string() + "\", ";
        struct Route {
            std::string target, body;  // DEEP: the nested list
            int around;                // levels of the body around DEEP
            int status;
            std::string answer;  // with 512 levels; 513 get the general text
        };
        // around must match the objects enclosing DEEP in body, or the total would miss the limit
        // by that many levels.
        const std::vector<Route> routes{
            {"/api/nothing", "DEEP", 0, 404, kUnknownRoute},
            {"/api/jobs/" + std::string(32, 'a') + "/cancel", "DEEP", 0, 400, kGeneral},
            {"/api/sources", "{\"paths\": DEEP}", 1, 400, kGeneral},
            {"/api/sources/remove", "{\"ids\": DEEP}", 1, 400, kGeneral},
            {"/api/jobs", job + "\"preview\": DEEP}", 1, 400, kGeneral},
            {"/api/jobs", job + "\"settings\": DEEP}", 1, 400, kUpdate},
            {"/api/jobs", job + "\"settings\": {\"variation\": DEEP}}", 2, 400, kGeneral},
            {"/api/jobs", job + "\"settings\": {\"count\": DEEP}}", 2, 400, kGeneral},
            {"/api/jobs", job + "\"settings\": {\"layout\": DEEP}}", 2, 400, kFormat},
            {"/api/jobs", "{\"sources\": [\"" + id + "\"], \"destination\": DEEP}", 1, 400, kFolder},
            {"/api/clear", "DEEP", 0, 200, R"({"ok": true})"},
        };
        std::vector<Row> rows;
        for (const Route& route : routes) {
            for (int levels : {orvane::kMaxJsonDepth, orvane::kMaxJsonDepth + 1}) {
                // levels counts the whole body, so the list gets what the enclosing objects leave:
                // around 2 with 512 levels gives a list 510 deep inside settings and its member.
                std::size_t depth = static_cast<std::size_t>(levels - route.around);
                // Only the 512-level variant expects the route's own answer; 513 always expects
                // 400 with kGeneral.
                bool accepted = levels == orvane::kMaxJsonDepth;
                rows.push_back({route.target + " " + route.body.substr(0, 40) + ", " + std::to_string(levels)
                                    + " levels, round " + std::to_string(round),
                                post_text(route.target, deep(route.body, depth)), accepted ? route.status : 400,
                                accepted ? route.answer : kGeneral});
            }
        }
        check(rows);
    }
}

// Before each test, runs one job for two results and keeps both files' bytes, so the file route's
// answers are compared with what the job actually wrote. A job without two results stops the test
// in SetUp.
class HostileFiles : public Hostile {
protected:
    void SetUp() override
    {
        Hostile::SetUp();
        std::string source = register_picture("photo.png");
        job_ = start_job(job_request({source}, Json{{"count", 2}}));
        Json done = finished(job_);
        ASSERT_EQ(done["results"].size(), 2U) << done;
        for (const auto& result : done["results"])
            files_bytes_.push_back(orvane::test::read_file(done["output_directory"].get<std::string>() + "/"
                                                           + result["file"].get<std::string>()));
    }
    // index goes into the path unencoded, so blanks and other bytes reach the server as written;
    // the Range line is added only when range is not empty.
    std::string file_request(const std::string& index, const std::string& range = "")
    {
        return "GET /files/" + job_ + "/" + index + "/view HTTP/1.0\r\n" + host_line() + token_header()
               + (range.empty() ? "" : "Range: " + range + "\r\n") + "\r\n";
    }
    std::string job_;
    std::vector<std::string> files_bytes_;
};

// The rows expect digits with at most one leading plus or minus, leading zeros allowed, and single
// underscores only between digits. The value must name one of the two results: 0_1 reads as 1,
// while 1_0 reads as 10 and is not found. Forty nines are too large and not found, and -0 is 0 but
// -1 is not found.
TEST_F(HostileFiles, ResultIndicesWithSignsAndUnderscores)
{
    const std::pair<std::string, int> cases[] = {
        {"0", 0},
        {"1", 1},
        {"+1", 1},
        {"-0", 0},
        {"+0", 0},
        {"00", 0},
        {"0_1", 1},
        {"1_0", -1},
        {"2", -1},
        {"-1", -1},
        {"%201", -1},
        {"1%20", -1},
        {"_1", -1},
        {"1_", -1},
        {"0__1", -1},
        {"+-1", -1},
        {"++1", -1},
        {"0x1", -1},
        {"1.0", -1},
        {"1e0", -1},
        {"\xD9\xA1", -1},
        {"", -1},
        {"+", -1},
        {"-", -1},
        {std::string(40, '9'), -1},
        {"-" + std::string(40, '9'), -1},
        {"0" + std::string(40, '0') + "1", 1},
    };
    for (const auto& [index, which] : cases) {
        Response r = send(file_request(index));
        if (which < 0) {
            EXPECT_EQ(r.status, 404) << index;
            EXPECT_EQ(r.body, kNotFound) << index;
        } else {
            EXPECT_EQ(r.status, 200) << index;
            // EXPECT_TRUE over == keeps a failure from printing whole file bodies.
            EXPECT_TRUE(r.body == files_bytes_[static_cast<std::size_t>(which)]) << index;
        }
    }
    // A blank in the path is no request at all for the HTTP layer; paths
    // around the job's own name out of the job's results.
    auto target = [&](const std::string& path) {
        return "GET " + path + " HTTP/1.0\r\n" + host_line() + token_header() + "\r\n";
    };
    // Dot segments, encoded or not, an index holding path text, and an upper-cased job id all miss
    // the job's results; the job id is matched with its exact case.
    check({
        {"literal blank", file_request(" 1"), 400, kSyntaxPage},
        {"job named ..", target("/files/../0/view"), 404, kNotFound},
        {"job named %2e%2e", target("/files/%2e%2e/0/view"), 404, kNotFound},
        {"dot segments after the mode", target("/files/" + job_ + "/0/view/../../etc"), 404, kNotFound},
        {"index as a path", target("/files/" + job_ + "/..%2F..%2Fmanifest.json/view"), 404, kNotFound},
        {"upper-case job id", target("/files/" + upper(job_) + "/0/view"), 404, kNotFound},
    });
}

// A start past the end, 2^64 included, is out of the file; an end past the end is cut to the last
// byte, and a suffix longer than the file gives the whole file. Leading zeros are read as the
// number, so 41 digits ending in 1 and 40 ending in 2 select bytes 1 to 2. Other forms, several
// ranges, an upper-case unit and blanks around the equals sign are bad ranges.
TEST_F(HostileFiles, RangesWithFortyDigits)
{
    const std::string& file = files_bytes_[0];
    const std::string size = std::to_string(file.size());
    // The first result must hold at least one byte for last to be its final index.
    const std::string last = std::to_string(file.size() - 1);
    const std::string forty(40, '9');
    struct RangeRow {
        std::string range;
        int status;
        std::string body_or_error;
        std::string content_range;
    };
    // The 416 rows expect no Content-Range header at all. The empty range 1-0 and the zero-length
    // suffix count as out of the file, not as bad syntax.
    const std::vector<RangeRow> rows{
        {"bytes=" + forty + "-", 416, kOutOfFile, ""},
        {"bytes=" + forty + "-" + forty, 416, kOutOfFile, ""},
        {"bytes=0-" + forty, 206, file, "bytes 0-" + last + "/" + size},
        {"bytes=-" + forty, 206, file, "bytes 0-" + last + "/" + size},
        {"bytes=" + std::string(40, '0') + "1-" + std::string(39, '0') + "2", 206, file.substr(1, 2),
         "bytes 1-2/" + size},
        {"bytes=18446744073709551616-", 416, kOutOfFile, ""},
        {"bytes=1-0", 416, kOutOfFile, ""},
        {"bytes=-0", 416, kOutOfFile, ""},
        {"bytes=-", 416, kBadRange, ""},
        {"bytes=+0-1", 416, kBadRange, ""},
        {"bytes=-1-2", 416, kBadRange, ""},
        {"bytes=0_0-1", 416, kBadRange, ""},
        {"bytes=0x0-1", 416, kBadRange, ""},
        {"bytes=\xD9\xA0-1", 416, kBadRange, ""},
        {"bytes=0-1,3-4", 416, kBadRange, ""},
        {"BYTES=0-1", 416, kBadRange, ""},
        {"bytes = 0-1", 416, kBadRange, ""},
        {"bytes=0-1 ", 206, file.substr(0, 2), "bytes 0-1/" + size},  // trailing blanks are not the value's
        {"items=0-1", 416, kBadRange, ""},
    };
    for (const RangeRow& row : rows) {
        Response r = send(file_request("0", row.range));
        EXPECT_EQ(r.status, row.status) << row.range;
        EXPECT_TRUE(r.body == row.body_or_error) << row.range << ": " << r.body.substr(0, 80);
        EXPECT_EQ(r.header("content-range"), row.content_range) << row.range;
        // Partial answers must announce exactly the length of the bytes they send.
        if (row.status == 206) {
            EXPECT_EQ(r.header("content-length"), std::to_string(row.body_or_error.size())) << row.range;
        }
    }
}

// Malformed request lines and heads (over 64 KiB, holding a NUL, or with no version) are expected
// to get the HTTP layer's HTML page. Content-Length problems reach the engine and get its JSON
// kGeneral answer.
TEST_F(Hostile, MalformedHeads)
{
    const std::string p = port();
    // The NUL rows give explicit lengths, 25 and 21 bytes, so each string keeps the NUL and what
    // follows it. In the duplicate row, post_text writes Content-Length 2 and the extra line adds
    // 3, so the two disagree.
    check({
        {"head over 64 KiB", info_with(host_line() + token_header() + "X-Pad: " + std::string(70000, 'a') + "\r\n"),
         400, kSyntaxPage},
        {"NUL in the request line", std::string("GET /api/\0info HTTP/1.0\r\n", 25) + host_line() + "\r\n", 400,
         kSyntaxPage},
        {"NUL in a header", info_with(host_line() + std::string("X-Orvane-Token: a\0b\r\n", 21)), 400, kSyntaxPage},
        {"no version", "GET /api/info\r\n" + host_line() + "\r\n", 400, kSyntaxPage},
        {"Content-Length twice, unequal", post_text("/api/nothing", "{}", "Content-Length: 3\r\n"), 400, kGeneral},
        {"PUT with a Content-Length of 40 digits",
         "PUT /api/import?name=a.jpg HTTP/1.0\r\n" + host_line() + token_header()
             + "Content-Length: " + std::string(40, '9') + "\r\n\r\nabc",
         400, kGeneral},
        {"negative Content-Length",
         "POST /api/nothing HTTP/1.0\r\n" + host_line() + token_header() + "Content-Length: -1\r\n\r\n{}", 400,
         kGeneral},
    });
}

}  // namespace
