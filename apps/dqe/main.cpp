// dqe: shows, checks and compares model files. The work is done by
// RunDqeTool (DQETool.h); this file only hands it the arguments in UTF-8.
#include <iostream>

#include "DQETool.h"
#include "apps/ProgramArguments.h"

int main(int argc, char** argv) {
    return vorn::dqe::RunDqeTool(vorn::apps::ProgramArguments(argc, argv), std::cout, std::cerr);
}
