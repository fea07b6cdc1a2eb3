#include <gtest/gtest.h>

#include <string>

#include "host/core/GBKText.h"
#include "plugin/LiteralCases.h"

namespace {

// Every GBK literal must be exactly what a real codec makes of its readable text.
TEST(GbkLiterals, MatchTheirReadableText) {
    for (const LiteralCase& c : kLiteralCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(vorn::text::Utf8ToGbk(c.utf8, c.name), std::string(c.gbk));
        EXPECT_EQ(vorn::text::GbkToUtf8(c.gbk, c.name), std::string(c.utf8));
    }
}

}  // namespace
