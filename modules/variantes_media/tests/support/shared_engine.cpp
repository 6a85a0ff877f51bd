#include "support/shared_engine.hpp"

namespace orvane::testing {

Engine& shared_engine()
{
    static Engine engine;
    return engine;
}

}  // namespace orvane::testing
