#include "orvane_media/engine/job/tools.hpp"
#include "orvane_media/engine/system/errors.hpp"

#include "support/scratch_folder.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using orvane::test::ScratchFolder;

// Both texts are compared whole against what().
const std::string kToolsMissing = "FFmpeg et ffprobe natifs sont nécessaires. Voir modules/variantes_media/README.md.";
const std::string kEncodersMissing = "Ce FFmpeg doit inclure les encodeurs libx264 et AAC.";

TEST(HasWord, WordBoundariesAreLettersDigitsAndUnderscore)
{
    // A hyphen is a boundary, so "-aac-" matches, while an underscore or digit joins, so "aac_at"
    // and "aac2" do not.
    const std::tuple<const char*, const char*, bool> cases[] = {
        {" V..... libx264   H.264", "libx264", true},
        {" V..... libx264rgb  H.264 RGB", "libx264", false},
        {" A..... aac_at  AudioToolbox", "aac", false},
        {" A..... libfdk  Fraunhofer (codec aac)", "aac", true},
        {"aac", "aac", true},
        {"xaac", "aac", false},
        {"aac2", "aac", false},
        {"-aac-", "aac", true},
        {" ..C rubberband  A->A", "rubberband", true},
        {" rubberband_x", "rubberband", false},
    };
    for (const auto& [listing, word, expected] : cases)
        EXPECT_EQ(orvane::has_word(listing, word), expected) << listing;
}

// A stand-in ffmpeg that answers the four probe runs from shell variables.
std::string fake_ffmpeg(const std::string& encoders, const std::string& filters = " ... scale")
{
    // The script matches on all its arguments joined: -version prints two lines, and the engine
    // keeps only the first, as the check of capabilities["ffmpeg"] shows.
    return "case \"$*\" in\n"
           "  -version) echo 'ffmpeg version 6.0-test'; echo 'second line';;\n"
           "  *-encoders*) printf '%s\\n' '" + encoders + "';;\n"
           "  *-filters*) printf '%s\\n' '" + filters + "';;\n"
           "esac\n";
}

// Returns the MediaError text, or an empty string when construction succeeds; other exceptions
// pass through.
std::string probe_failure(const std::string& ffmpeg, const std::string& ffprobe)
{
    try {
        orvane::Engine engine(ffmpeg, ffprobe);
    } catch (const orvane::MediaError& e) {
        return e.what();
    }
    return "";
}

TEST(EngineProbe, StandInToolsAndTheWordRules)
{
    ScratchFolder dir;
    std::string probe = dir.script("ffprobe", "echo 'ffprobe version 6.0-test'\n").string();
    // Here aac only appears inside "(codec aac)", which still counts as a word.
    dir.script("ok", fake_ffmpeg(" V..... libx264  H.264\n A..... libfdk  (codec aac)", " ..C rubberband A->A"));
    dir.script("rgb-only", fake_ffmpeg(" V..... libx264rgb  H.264\n A..... aac  AAC"));
    dir.script("aac-joined", fake_ffmpeg(" V..... libx264  H.264\n A..... aac_at  AT"));
    // A run with no output and a zero status fails like a failing run that does print a version
    // line.
    dir.script("silent", "exit 0\n");
    dir.script("failing", "echo 'ffmpeg version x'; exit 1\n");

    orvane::Engine engine((dir / "ok").string(), probe);
    EXPECT_EQ(engine.capabilities["ffmpeg"], "ffmpeg version 6.0-test");
    EXPECT_EQ(engine.capabilities["ffprobe"], "ffprobe version 6.0-test");
    EXPECT_EQ(engine.capabilities["rubberband"], true);

    EXPECT_EQ(probe_failure((dir / "rgb-only").string(), probe), kEncodersMissing);
    EXPECT_EQ(probe_failure((dir / "aac-joined").string(), probe), kEncodersMissing);
    EXPECT_EQ(probe_failure((dir / "silent").string(), probe), kToolsMissing);
    EXPECT_EQ(probe_failure((dir / "failing").string(), probe), kToolsMissing);
    // A missing ffprobe gives the same tools-missing text as a bad ffmpeg.
    EXPECT_EQ(probe_failure((dir / "ok").string(), (dir / "missing").string()), kToolsMissing);

    dir.script("plain", fake_ffmpeg(" V..... libx264  H.264\n A..... aac  AAC"));
    // The default filter listing lacks rubberband, so the capability is false and the engine is
    // still built.
    EXPECT_EQ(orvane::Engine((dir / "plain").string(), probe).capabilities["rubberband"], false);
}

TEST(EngineProbe, ARunPastTenSecondsFails)
{
    ScratchFolder dir;
    dir.script("slow", "sleep 30\n");
    dir.script("ffprobe", "echo 'ffprobe version 6.0-test'\n");
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(probe_failure((dir / "slow").string(), (dir / "ffprobe").string()), kToolsMissing);
    // The script sleeps 30 s, and the check that at least 10 s went by shows that the engine waits
    // out its limit before failing.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST(EngineProbe, LookupOrderArgumentVariablePathToolsFolder)
{
    ScratchFolder dir;
    dir.script("ffmpeg", fake_ffmpeg(" libx264 aac"));
    dir.script("ffprobe", "echo 'ffprobe version path'\n");
    // An empty ORVANE_FFMPEG must fall through to the PATH lookup.
    setenv("ORVANE_FFMPEG", "", 1);  // empty is the same as unset
    unsetenv("ORVANE_FFPROBE");
    std::string old_path = std::getenv("PATH");
    setenv("PATH", dir.path().c_str(), 1);
    orvane::Engine from_path;
    EXPECT_EQ(from_path.ffmpeg, (dir / "ffmpeg").string());
    EXPECT_EQ(from_path.ffprobe, (dir / "ffprobe").string());

    setenv("ORVANE_FFPROBE", ((dir / "ffprobe").string()).c_str(), 1);
    // With PATH pointing nowhere, the engine has to look for ffmpeg somewhere else, and the test
    // expects it to find none.
    setenv("PATH", "/nonexistent", 1);
    try {
        orvane::Engine from_tools;
        FAIL() << "no ffmpeg anywhere";
    } catch (const orvane::MediaError& e) {
        EXPECT_EQ(e.what(), kToolsMissing);
    }
    EXPECT_EQ(orvane::tools_folder().filename(), ".tools");
    setenv("PATH", old_path.c_str(), 1);
    unsetenv("ORVANE_FFMPEG");
    unsetenv("ORVANE_FFPROBE");
}

TEST(EngineProbe, RealFfmpegCapabilitiesRecord)
{
    orvane::Engine engine;
    std::vector<std::string> keys;
    // Collecting keys in iteration order makes the check below cover their order, not only which
    // keys exist.
    for (auto it = engine.capabilities.begin(); it != engine.capabilities.end(); ++it)
        keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"ffmpeg", "ffprobe", "rubberband", "formats", "heic", "workers",
                                              "ffmpeg_threads", "max_tasks", "max_image_pixels", "max_video_edge",
                                              "max_video_duration_seconds"}));
    // rfind with position 0 tests whether the version text starts with "ffmpeg version".
    EXPECT_EQ(engine.capabilities["ffmpeg"].get<std::string>().rfind("ffmpeg version", 0), 0U);
    EXPECT_EQ(engine.capabilities["formats"], orvane::Json::array({"JPG", "PNG", "WEBP", "MP4", "MOV"}));
    EXPECT_EQ(engine.capabilities["rubberband"], true);  // Debian's build has it
    EXPECT_EQ(engine.capabilities["max_tasks"], 500);
    EXPECT_EQ(engine.capabilities["max_image_pixels"], 40000000);
}

}  // namespace
