/*
 * Runs one job on its worker thread. It checks the stop, makes the destination, estimates disk
 * space and creates the output folder and manifest, then prepares each source in turn and exports
 * its variants. A failing source or variant is recorded in the state and the job goes on; only
 * Cancelled or an error outside those steps ends the run. The manifest is written again after each
 * source failure and each variant, and one hash map spans the job, so an export identical to any
 * earlier one is listed as a duplicate.
 */
#include "orvane_media/engine/job/execute.hpp"

#include "orvane_media/engine/job/batch.hpp"
#include "orvane_media/engine/job/inspect.hpp"
#include "orvane_media/engine/job/manifest.hpp"
#include "orvane_media/engine/job/prepared_source.hpp"
#include "orvane_media/engine/job/recipe.hpp"
#include "orvane_media/engine/job/render.hpp"
#include "orvane_media/engine/system/errors.hpp"
#include "orvane_media/engine/system/free_space.hpp"
#include "orvane_media/engine/system/output_tree.hpp"
#include "orvane_media/engine/system/safe_name.hpp"
#include "orvane_media/engine/system/source_file.hpp"
#include "orvane_media/engine/system/work_stop.hpp"

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace orvane {

namespace fs = std::filesystem;

namespace {

// Candidates tried per recipe index before giving up on finding a signature not yet used.
constexpr int kRecipeAttempts = 100;

// SHA-256 → relative path of the latest export with those bytes.
using Hashes = std::map<std::string, std::string>;

std::string numbered(int number)
{
    char text[16];
    // Three digits with leading zeros: 7 gives "007", while 1234 keeps all four digits.
    std::snprintf(text, sizeof text, "%03d", number);
    return text;
}

// The text an error leaves in the job's state: the engine's own text, or the
// system's description with its path.
std::string error_text(const std::exception& error)
{
    // A filesystem_error is rewrapped as OsError, so its text takes that form.
    if (const auto* system = dynamic_cast<const fs::filesystem_error*>(&error))
        return OsError(*system).what();
    return error.what();
}

void check_stop(const Batch& job)
{
    if (job.stop.is_set())
        throw Cancelled();
}

int per_source(const Batch& job)
{
    return job.preview ? 1 : job.settings.count();
}

void check_disk_space(const Batch& job, const JobSteps& steps)
{
    // Sources that are not regular files, or whose size cannot be read, count as zero bytes.
    std::uintmax_t bytes = 0;
    for (const auto& source : job.sources) {
        std::error_code ec;
        if (fs::is_regular_file(source, ec)) {
            const auto size = fs::file_size(source, ec);
            if (!ec)
                bytes += size;
        }
    }
    // Three times the sources' bytes per export, plus a margin: 10 MB of sources with 4 variants
    // each need 120 MB plus kSpaceMargin.
    const std::uintmax_t required =
        bytes * static_cast<std::uintmax_t>(per_source(job)) * 3 + static_cast<std::uintmax_t>(kSpaceMargin);
    if (steps.free_space(job.destination) < required)
        throw MediaError(
            "Espace disque insuffisant selon l'estimation prudente. "
            "Réduire le lot ou choisir un autre dossier.");
}

void make_output_folder(Batch& job)
{
    // Preview and full jobs get different prefixes, followed by the job's id.
    const fs::path folder = job.destination / ((job.preview ? "orvane-preview-" : "orvane-variantes-") + job.id);
    // set_output throws Cancelled when the job has been concluded meanwhile, before any status or
    // manifest is written.
    job.set_output(OutputTree::make(folder));
    job.update({{"status", "running"}, {"output_directory", folder.string()}});
    manifest(job);
}

// A recipe counts when it changes anything; a negative zero is no change.
bool changes_something(const Recipe& r)
{
    return r.zoom.value != 1 || r.brightness.value != 0 || r.contrast.value != 1 || r.saturation.value != 1
           || r.grain.value != 0 || r.mirror || r.speed.value != 1 || r.pitch.value != 1 || r.layout != "original";
}

std::vector<Json> distinct_recipes(const Json& info, const Settings& settings, int count)
{
    std::vector<Json> recipes;
    std::set<std::string> signatures;
    for (int index = 0; index < count; ++index) {
        bool found = false;
        // Each index gets up to kRecipeAttempts candidates, and the first with a new signature is
        // kept, so no two recipes of a source share a signature.
        for (int attempt = 0; attempt < kRecipeAttempts && !found; ++attempt) {
            Json candidate = recipe(info, settings, index, attempt);
            if (signatures.insert(signature(candidate)).second) {
                recipes.push_back(std::move(candidate));
                found = true;
            }
        }
        if (!found)
            throw MediaError(
                "Recettes identiques : activer au moins une variation continue "
                "(cadrage ou couleur, par exemple).");
    }
    // Distinct signatures are not enough: at least one recipe must actually change something.
    bool any_change = false;
    for (const auto& r : recipes)
        any_change = any_change || changes_something(read_recipe(r));
    if (!any_change)
        throw MediaError("Activer au moins une transformation applicable à cette source.");
    return recipes;
}

// A private folder removed with its content whatever ends the export.
class RenderFolder {
public:
    explicit RenderFolder(const TreeFolder& parent)
        : parent_(parent), folder_(parent.make_private_folder(".processing-"))
    {
    }
    ~RenderFolder()
    {
        // Errors are swallowed because the destructor also runs during unwinding, where a second
        // throw would end the program.
        try {
            parent_.remove(folder_);
        } catch (const std::exception&) {
            // What is left inside the job's folder cannot fail the export.
        }
    }
    RenderFolder(const RenderFolder&) = delete;
    RenderFolder& operator=(const RenderFolder&) = delete;
    const TreeFolder& folder() const { return folder_; }

private:
    const TreeFolder& parent_;
    TreeFolder folder_;
};

struct Source {
    const fs::path& path;
    std::string name;
    SourceFile file;
    Json info;
    std::vector<Json> recipes;
    std::string folder_name;
    std::optional<TreeFolder> folder;
};

// Renders into the private folder, then links the render found there to its
// final name: the link fails when the name exists, so nothing is ever
// overwritten. Every step reaches the render through the held folder,
// whatever becomes of its path; a folder that the user no longer finds at
// its place is not worked in any further.
void make_variant(Batch& job, const JobSteps& steps, const Source& source, int number, Hashes& hashes)
{
    const std::string extension = variant_extension(source.path, source.info);
    const std::string file_name = "variante-" + numbered(number) + extension;
    // Variants are numbered from 1, recipes indexed from 0.
    const Json& chosen = source.recipes[static_cast<std::size_t>(number - 1)];

    Json rendered;
    {
        RenderFolder work(*source.folder);
        if (!work.folder().reached_by_path())
            throw MediaError(kFolderTaken);
        rendered = steps.render(job.engine, source.file, source.info, work.folder(), "render" + extension, chosen, job,
                                job.preview);
        // The stop is checked before publishing, so a render finished after a cancel gets no final
        // name; the private folder goes when the scope ends.
        check_stop(job);
        work.folder().publish("render" + extension, *source.folder, file_name);
    }

    const std::string relative = source.folder_name + "/" + file_name;
    const std::string digest = rendered.at("sha256").get<std::string>();
    Json entry{{"source", source.info}, {"variant", number}, {"recipe", chosen}, {"file", relative}};
    // The render's fields are merged into the entry and replace any of the same key.
    for (auto& [key, value] : rendered.items())
        entry[key] = std::move(value);

    // The earlier path is read before the map is updated, and the map then points at this export,
    // so a third identical copy is paired with the second.
    const auto earlier = hashes.find(digest);
    std::optional<std::string> first;
    if (earlier != hashes.end())
        first = earlier->second;
    hashes[digest] = relative;
    job.change_state([&](Json& state) {
        if (first)
            state["duplicates"].push_back(Json{{"first", *first}, {"identical", relative}});
        state["results"].push_back(std::move(entry));
        state["completed"] = state["completed"].get<std::int64_t>() + 1;
    });
    job.update({{"fraction", 0}, {"phase", "Export vérifié"}});
}

// Inspection, recipes and the source folder; any failure but a cancel fails
// the source alone.
std::optional<Source> prepare_source(Batch& job, const JobSteps& steps, std::size_t position)
{
    const fs::path& path = job.sources[position];
    // A name given at this position wins; otherwise the file name is used.
    const std::string name =
        job.names && position < job.names->size() ? (*job.names)[position] : path.filename().string();
    job.update({{"current", name}, {"fraction", 0}, {"phase", "Lecture de la source"}});
    const int count = per_source(job);
    try {
        // open_source may throw, and is caught below like any other preparation failure.
        Source source{path, name, open_source(path), {}, {}, {}, {}};
        source.info = steps.inspect(job.engine, source.file, job);
        source.info["name"] = name;
        source.recipes = distinct_recipes(source.info, job.settings, count);
        source.folder_name = numbered(static_cast<int>(position) + 1) + "-" + safe_name(name);
        source.folder = job.output()->folder().make_folder(source.folder_name);
        return source;
    } catch (const Cancelled&) {
        throw;
    } catch (const std::exception& error) {
        const std::string text = error_text(error);
        // A preparation failure counts every planned variant of the source as failed.
        job.change_state([&](Json& state) {
            state["errors"].push_back(Json{{"source", name}, {"error", text}, {"variants_skipped", count}});
            state["failed"] = state["failed"].get<std::int64_t>() + count;
        });
        manifest(job);
        return std::nullopt;
    }
}

void export_source(Batch& job, const JobSteps& steps, const Source& source, Hashes& hashes)
{
    const int count = static_cast<int>(source.recipes.size());
    for (int number = 1; number <= count; ++number) {
        check_stop(job);
        job.update({{"current", source.name + " · " + std::to_string(number) + "/" + std::to_string(count)},
                    {"fraction", 0},
                    {"phase", "Transformation"}});
        try {
            make_variant(job, steps, source, number, hashes);
        } catch (const Cancelled&) {
            throw;
        } catch (const std::exception& error) {
            const std::string text = error_text(error);
            job.change_state([&](Json& state) {
                state["errors"].push_back(Json{{"source", source.name}, {"variant", number}, {"error", text}});
                state["failed"] = state["failed"].get<std::int64_t>() + 1;
            });
        }
        // Written after every variant, whether it succeeded or not.
        manifest(job);
    }
}

void run_job(Batch& job, const JobSteps& steps)
{
    check_stop(job);
    try {
        fs::create_directories(job.destination);
    } catch (const fs::filesystem_error& error) {
        throw OsError(error);
    }
    check_disk_space(job, steps);
    make_output_folder(job);

    Hashes hashes;
    // Sources are worked in order; one whose preparation failed is skipped.
    for (std::size_t position = 0; position < job.sources.size(); ++position) {
        check_stop(job);
        if (auto source = prepare_source(job, steps, position))
            export_source(job, steps, *source, hashes);
    }
    // Runs before the final status, so anything it throws makes the job failed instead of
    // completed.
    job.output()->check_in_place();
    // Any recorded error, whether of a source or a variant, makes the status
    // completed_with_errors.
    const bool clean = job.snapshot()["errors"].empty();
    job.update({{"status", clean ? "completed" : "completed_with_errors"}, {"phase", "Terminé"}, {"fraction", 0}});
}

}  // namespace

JobSteps job_steps()
{
    // Inspection and the renders of one job share the photo in work, so that
    // each source is decoded once for all its variants.
    auto prepared = std::make_shared<PreparedSource>();
    // Both lambdas hold the same PreparedSource, which lives as long as any copy of the returned
    // steps.
    return JobSteps{
        [prepared](const Engine& engine, const SourceFile& source, Batch& job) {
            return inspect(engine, source, job, *prepared);
        },
        [prepared](const Engine& engine, const SourceFile& source, const Json& info, const TreeFolder& folder,
                   const std::string& name, const Json& recipe, Batch& job, bool preview) {
            return render(engine, source, info, folder, name, read_recipe(recipe), job, preview, *prepared);
        },
        free_space};
}

Json execute(Batch& job)
{
    return execute_with(job, job_steps());
}

Json execute_with(Batch& job, const JobSteps& steps)
{
    const auto started = std::chrono::steady_clock::now();
    // For the whole run, this thread's image work sees job.stop, so libvips and libwebp work can
    // end on a cancel.
    const WorkStopScope image_work(&job.stop);
    try {
        run_job(job, steps);
    } catch (const Cancelled&) {
        job.update({{"status", "cancelled"}, {"phase", "Annulé"}, {"fraction", 0}});
    } catch (const std::exception& error) {
        const std::string text = error_text(error);
        // An error of the whole job is recorded with a null source.
        job.change_state([&](Json& state) { state["errors"].push_back(Json{{"source", nullptr}, {"error", text}}); });
        job.update({{"status", "failed"}, {"phase", "Erreur"}, {"fraction", 0}});
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
    // Written after every outcome, including a cancel or a failure.
    job.update({{"elapsed_seconds", round_to(elapsed.count(), 3)}});
    manifest(job);
    return job.snapshot();
}

}  // namespace orvane
