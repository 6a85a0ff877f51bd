#pragma once
// Jobs built on the shared engine, their output in a scratch folder, run to
// their end on their own worker thread.

#include "support/scratch_folder.hpp"
#include "support/shared_engine.hpp"

#include "orvane_media/engine/job/batch.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <vector>

namespace orvane::test {

class JobFixture : public ::testing::Test {
protected:
    ScratchFolder scratch;
    std::filesystem::path destination = scratch / "exports";

    std::shared_ptr<Batch> job(const std::vector<std::filesystem::path>& sources, Settings settings,
                               bool preview = false, Batch::Observer observer = {})
    {
        return Batch::create(shared_engine(), sources, destination, settings, preview, std::move(observer));
    }

    // Runs the job on its own worker thread, as the server does.
    static Json finish(Batch& job)
    {
        job.start();
        EXPECT_TRUE(job.wait_for_worker(std::chrono::seconds(120)));
        return job.snapshot();
    }
};

}  // namespace orvane::test
