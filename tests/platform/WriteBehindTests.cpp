// A save's pieces written on a thread of their own: in order, all of them,
// the first by the caller; after a failed write the rest are dropped.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/hostbase/WriteBehind.h"

using vorn::platform::TWriteBehind;

namespace {

struct TWritten {
    std::vector<std::string> pieces;
    std::vector<std::thread::id> threads;
};

TEST(WriteBehind, WritesEveryPieceInOrderTheFirstOnTheCallersThread) {
    TWritten written;
    TWriteBehind behind([&](std::string_view piece) {
        written.pieces.emplace_back(piece);
        written.threads.push_back(std::this_thread::get_id());
        return true;
    });
    std::string piece;
    for (int i = 0; i < 50; ++i) {
        piece.assign(std::size_t(1000 + i), char('a' + i % 26));
        behind.Add(piece);
        piece.assign(piece.size(), '?');  // the caller's storage is free once handed on
    }
    EXPECT_TRUE(behind.Finish());
    EXPECT_TRUE(behind.Finish()) << "finishing again changes nothing";
    ASSERT_EQ(written.pieces.size(), 50u);
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(written.pieces[std::size_t(i)], std::string(std::size_t(1000 + i), char('a' + i % 26))) << i;
    EXPECT_EQ(written.threads.front(), std::this_thread::get_id());
    EXPECT_NE(written.threads.back(), std::this_thread::get_id());
}

TEST(WriteBehind, AFailedWriteDropsTheRest) {
    for (int failing : {0, 1, 3}) {
        SCOPED_TRACE(failing);
        std::vector<std::string> written;
        TWriteBehind behind([&](std::string_view piece) {
            if (int(written.size()) == failing) return false;
            written.emplace_back(piece);
            return true;
        });
        for (int i = 0; i < 8; ++i) behind.Add(std::to_string(i));
        EXPECT_FALSE(behind.Finish());
        EXPECT_EQ(int(written.size()), failing);
    }
}

TEST(WriteBehind, OnePieceStartsNoThread) {
    std::thread::id writer;
    {
        TWriteBehind behind([&](std::string_view) {
            writer = std::this_thread::get_id();
            return true;
        });
        behind.Add("all of it");
    }  // finished by its end
    EXPECT_EQ(writer, std::this_thread::get_id());
}

}  // namespace
