/*
 * Turns a job's settings and a source-info record into a variant's recipe, and reads that recipe
 * back. The random values come from a SeededRandom seeded with the SHA-256 of a key made of the
 * job seed, the source hash, the variant index and the attempt. The same four inputs therefore
 * repeat exactly, and a new attempt draws fresh values.
 */
#include "orvane_media/engine/job/recipe.hpp"

#include "orvane_media/engine/system/seeded_random.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace orvane {

namespace {

// Nearest integer, ties to even, on the exact double.
int round_even(double value)
{
    // Under the default rounding mode, halves go to the even neighbour: 2.5 gives 2 and 3.5 gives
    // 4.
    return static_cast<int>(std::nearbyint(value));
}

int even_at_least_2(int value)
{
    // An odd value drops to the even number below it, and anything under 2 becomes 2: 7 gives 6
    // and 1 gives 2.
    return std::max(2, value - value % 2);
}

// The top 52 bits of the SHA-256 of the key text.
std::uint64_t recipe_seed(const std::string& key)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(key.data(), key.size(), digest, &length, EVP_sha256(), nullptr);
    std::uint64_t top = 0;
    for (int i = 0; i < 7; ++i)
        top = (top << 8) | digest[i];
    // Seven bytes make 56 bits and the shift drops four, so the seed always stays below 2^52.
    return top >> 4;
}

struct Range {
    double low;
    double high;
};

}  // namespace

Size dimensions(const Json& source, const Settings& settings)
{
    const bool video = source.at("kind") == "video";
    const int w = source.at("width").get<int>();
    const int h = source.at("height").get<int>();
    const double edge = video ? 1920.0 : 4096.0;
    const double longest = std::max(w, h);

    if (settings.layout() == "original") {
        // The source is never enlarged: a 5000×3333 image scales by 4096/5000 = 0.8192 to
        // 4096×2730.
        const double s = std::min(1.0, edge / longest);
        int width = std::max(2, round_even(w * s));
        int height = std::max(2, round_even(h * s));
        // Images may keep an odd side, while videos drop to the even number below.
        if (video) {
            width = even_at_least_2(width);
            height = even_at_least_2(height);
        }
        return {width, height};
    }

    const bool square = settings.layout() == "square";
    const int rw = square ? 1 : 9;
    const int rh = square ? 1 : 16;
    const double m = std::max(rw, rh);
    // The ratio's unit is truncated, made even and bounded by both the edge and the source: a
    // 1000×800 image in vertical gives 1000/16 = 62.5, so 62 and 558×992.
    const int unit = even_at_least_2(static_cast<int>(std::min(edge / m, longest / m)));
    return {rw * unit, rh * unit};
}

Json recipe(const Json& source, const Settings& settings, int index, int attempt)
{
    const std::string key = "v1:" + std::to_string(settings.seed()) + ":" + source.at("sha256").get<std::string>() + ":"
                            + std::to_string(index) + ":" + std::to_string(attempt);
    const std::uint64_t seed = recipe_seed(key);
    SeededRandom random(seed);

    const bool balanced = settings.preset() == "balanced";
    const double c = balanced ? 0.045 : 0.02;
    // Each drawn key takes one draw, in key order, only when it is drawn.
    auto draw = [&](bool wanted, Range range, Json neutral) -> Json {
        if (!wanted)
            return neutral;
        return round_to(range.low + (range.high - range.low) * random.uniform(), 6);
    };

    const bool video = source.at("kind") == "video";
    const bool audio = source.value("audio", false);
    const Size size = dimensions(source, settings);

    Json r = Json::object();
    r["version"] = 1;
    r["seed"] = seed;
    // These lines fix the order of the draws: moving one, or switching a change on or off, shifts
    // every later drawn value for the same seed.
    r["zoom"] = draw(settings.crop(), balanced ? Range{1.005, 1.035} : Range{1.005, 1.018}, 1);
    r["x"] = draw(settings.crop(), {0.35, 0.65}, 0.5);
    r["y"] = draw(settings.crop(), {0.35, 0.65}, 0.5);
    r["brightness"] = draw(settings.brightness(), {-c, c}, 0);
    r["contrast"] = draw(settings.contrast(), {1 - c, 1 + c}, 1);
    r["saturation"] = draw(settings.saturation(), {1 - c * 1.5, 1 + c * 1.5}, 1);
    r["grain"] = draw(settings.grain(), balanced ? Range{0.5, 1.5} : Range{0.5, 0.8}, 0);
    r["mirror"] = settings.mirror();
    // Speed is drawn only for a video and pitch only when there is audio; otherwise both stay at
    // 1.
    r["speed"] = draw(settings.speed() && video, balanced ? Range{0.97, 1.03} : Range{0.985, 1.015}, 1);
    r["pitch"] = draw(settings.pitch() && audio, {0.98, 1.02}, 1);
    r["layout"] = settings.layout();
    r["fit"] = settings.fit();
    r["dimensions"] = Json::array({size.width, size.height});
    return r;
}

std::string signature(const Json& recipe)
{
    Json visible = Json::object();
    for (const auto& [key, value] : recipe.items())
        if (key != "seed" && key != "version")
            visible[key] = value;
    // The seed, left out above, comes back as noise_seed modulo 2^31 − 1 only when grain is
    // nonzero, so recipes without grain that differ only in seed share a signature.
    if (recipe.at("grain") != 0)
        visible["noise_seed"] = recipe.at("seed").get<std::uint64_t>() % 2147483647U;
    return dump_signature(visible);
}

RecipeNumber number_of(const Json& value)
{
    return {value.get<double>(), !value.is_number_float()};
}

std::string format_number(RecipeNumber number)
{
    // Integers print through an int64 cast, so a neutral 1 prints as 1.
    return number.integer ? std::to_string(static_cast<std::int64_t>(number.value)) : format_double(number.value);
}

Recipe read_recipe(const Json& recipe)
{
    auto number = [&](const char* key) { return number_of(recipe.at(key)); };
    const Json& size = recipe.at("dimensions");
    // Every key is read with at, so a recipe missing one fails here; the initializers follow
    // Recipe's member order.
    return Recipe{recipe.at("seed").get<std::uint64_t>(),
                  number("zoom"),
                  number("x"),
                  number("y"),
                  number("brightness"),
                  number("contrast"),
                  number("saturation"),
                  number("grain"),
                  recipe.at("mirror").get<bool>(),
                  number("speed"),
                  number("pitch"),
                  recipe.at("layout").get<std::string>(),
                  recipe.at("fit").get<std::string>(),
                  {size.at(0).get<int>(), size.at(1).get<int>()}};
}

}  // namespace orvane
