/*
 * A function-local static builds the engine on the first call, safe across threads, and keeps it
 * until the program exits.
 */
#include "support/shared_engine.hpp"

namespace orvane::test {

Engine& shared_engine()
{
    static Engine engine;
    return engine;
}

}  // namespace orvane::test
