#include "orvane_media/studio.hpp"

int main(int argc, char** argv)
{
    return orvane::entree(argc, argv);
}
