#include "orvane_media/engine/system/allocator.hpp"
#include "orvane_media/server/studio.hpp"

#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv)
{
    orvane::tune_allocator();
    int status = orvane::entree(argc, argv);
    // Request threads may still run: end without tearing down what they use.
    std::fflush(nullptr);
    _exit(status);
}
