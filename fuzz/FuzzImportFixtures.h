// The fixed models of the cache-import target, the import tests' fixtures
// (tests/fixtures/import/<name>.json), built into the program by
// fuzz/CMakeLists.txt so that a fuzz program runs from any folder.
#pragma once

#include <string>
#include <string_view>

namespace vorn::fuzz {

// The UTF-8 text of the fixture `name` (without ".json"); empty for a name
// that is not built in.
std::string ImportFixture(std::string_view name);

}  // namespace vorn::fuzz
