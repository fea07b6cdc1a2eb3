// vorn-host: the scenario host. The work is done by RunVornHost
// (VornHost.h); this file only hands it the arguments in UTF-8.
#include <iostream>

#include "VornHost.h"
#include "apps/ProgramArguments.h"

int main(int argc, char** argv) {
    return vorn::vornhost::RunVornHost(vorn::apps::ProgramArguments(argc, argv), std::cout,
                                       std::cerr);
}
