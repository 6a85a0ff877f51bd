// What a recipe costs, and what the runner adds around one child program.

#include "orvane_media/engine/job/batch.hpp"
#include "orvane_media/engine/job/recipe.hpp"
#include "orvane_media/engine/job/tools.hpp"
#include "orvane_media/engine/system/child_process.hpp"

#include <benchmark/benchmark.h>

namespace {

// Times building a recipe for a fixed video source with grain, speed and pitch on, and signing it;
// the signature goes to DoNotOptimize so that neither call is dropped.
void recipe_with_signature(benchmark::State& state)
{
    const orvane::Json source = {
        {"name", "a.mp4"},   {"sha256", "0cab1c9617404faf2b24e221e189ca5945813e14d3f766345b09ca13bbe28ffc"},
        {"kind", "video"},   {"width", 1920},
        {"height", 1080},    {"audio", true},
        {"audio_offset", 0}, {"duration", 12.5},
        {"fps", 30.0},       {"rotation", 0},
        {"alpha", false}};
    const orvane::Settings settings({.preset = "balanced", .grain = true, .speed = true, .pitch = true});
    int attempt = 0;
    for (auto _ : state) {
        // The last argument cycles through 0 to 99, so iteration 101 passes 0 again and the
        // recipes vary within each hundred.
        auto r = orvane::recipe(source, settings, 0, attempt++ % 100);
        benchmark::DoNotOptimize(orvane::signature(r));
    }
}
BENCHMARK(recipe_with_signature);

void run_trivial_child(benchmark::State& state)
{
    // Static, so one engine is built on the first call and shared by every repetition; the job is
    // created before the timed loop, which times only run.
    static orvane::Engine engine;
    auto job = orvane::Batch::create(engine, {"/tmp/a.mp4"}, "/tmp", orvane::Settings());
    for (auto _ : state)
        benchmark::DoNotOptimize(job->run({"/bin/true"}));
}
BENCHMARK(run_trivial_child)->Unit(benchmark::kMicrosecond);

// The same child started and waited for without the runner, for comparison.
void spawn_trivial_child(benchmark::State& state)
{
    // Set beside run_trivial_child, the gap between the two is what the runner adds.
    for (auto _ : state) {
        orvane::ChildProcess child({"/bin/true"});
        benchmark::DoNotOptimize(child.wait());
    }
}
BENCHMARK(spawn_trivial_child)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
