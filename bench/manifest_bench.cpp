// What one manifest write costs for the largest job: 500 results, each with
// its recipe, validation and visual sample in the state.

#include "orvane_media/engine/job/batch.hpp"
#include "orvane_media/engine/job/manifest.hpp"
#include "orvane_media/engine/job/recipe.hpp"
#include "orvane_media/engine/job/tools.hpp"
#include "orvane_media/engine/system/output_tree.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

namespace {

// Builds a job whose state holds 500 full results, then times only the manifest write for it.
void manifest_of_500_results(benchmark::State& state)
{
    static orvane::Engine engine;
    std::string pattern = (std::filesystem::temp_directory_path() / "orvane-bench-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place, hence the writable data(); on failure the benchmark is
    // skipped before any job is made.
    if (!mkdtemp(pattern.data())) {
        state.SkipWithError("mkdtemp failed");
        return;
    }
    const std::filesystem::path folder = pattern;
    const orvane::Settings settings({.count = 100});
    // Five sources at a count of 100 match the 500 results put in the state below.
    auto job = orvane::Batch::create(engine, std::vector<std::filesystem::path>(5, "/tmp/a.jpg"), folder, settings);
    const orvane::Json source = {
        {"name", "photo.jpg"}, {"sha256", "0cab1c9617404faf2b24e221e189ca5945813e14d3f766345b09ca13bbe28ffc"},
        {"kind", "image"},     {"width", 4000},
        {"height", 3000},      {"audio", false},
        {"duration", 0},       {"alpha", false}};
    job->change_state([&](orvane::Json& s) {
        for (int i = 0; i < 500; ++i) {
            // Variant numbers run from 1 to 100 five times, while the recipe gets i % 100, so i =
            // 100 gives variant 1 with recipe index 0.
            s["results"].push_back({{"source", source},
                                    {"variant", i % 100 + 1},
                                    {"recipe", orvane::recipe(source, settings, i % 100)},
                                    {"file", "001-photo/variante-001.jpg"},
                                    {"elapsed_seconds", 0.125},
                                    {"validation", {{"decodable", true}, {"dimensions", {4000, 3000}}}},
                                    {"sha256", source["sha256"]},
                                    {"visual_sample", {{"mean_hamming_distance", 3.5}, {"samples", {1, 2, 3}}}}});
        }
        s["completed"] = 500;
    });
    // The output tree is set once, under the scratch folder, before the timed loop.
    job->set_output(orvane::OutputTree::make(folder / "orvane-variantes-bench"));
    for (auto _ : state)
        orvane::manifest(*job);
    // Removed after the loop, so the output tree and anything else under the scratch folder go
    // with it.
    std::filesystem::remove_all(folder);
}
BENCHMARK(manifest_of_500_results)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
