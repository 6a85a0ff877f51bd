#pragma once
// One engine for every test of the jobs: its tool probe runs once per run of
// the tests.

#include "orvane_media/engine/job/tools.hpp"

namespace orvane::test {

Engine& shared_engine();

}  // namespace orvane::test
