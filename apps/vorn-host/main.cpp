// vorn-host: the scenario host. The work is done by RunVornHost
// (VornHost.h); this file only hands it the arguments in UTF-8.
#include <iostream>
#include <string>
#include <vector>

#include "VornHost.h"

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <shellapi.h>

namespace {

// The arguments as UTF-8, from the wide command line (argv is in the ANSI code page).
std::vector<std::string> Utf8Arguments() {
    std::vector<std::string> args;
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide) return args;
    for (int i = 1; i < count; ++i) {
        const int n = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
        std::string arg(std::size_t(n > 0 ? n : 1), '\0');
        WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, arg.data(), n, nullptr, nullptr);
        arg.resize(arg.size() - 1);
        args.push_back(arg);
    }
    LocalFree(wide);
    return args;
}

}  // namespace

int main() {
    SetConsoleOutputCP(CP_UTF8);
    return vorn::vornhost::RunVornHost(Utf8Arguments(), std::cout, std::cerr);
}

#else

int main(int argc, char** argv) {
    return vorn::vornhost::RunVornHost(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
}

#endif
