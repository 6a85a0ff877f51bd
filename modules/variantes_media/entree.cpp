#include "orvane_media/studio.hpp"

#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv)
{
    int status = orvane::entree(argc, argv);
    // Request threads may still run: end without tearing down what they use.
    std::fflush(nullptr);
    _exit(status);
}
