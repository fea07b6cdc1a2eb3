// What makes the benchmarks' realistic data realistic, in one place: names
// as long as a real project's (Chinese, 18 to 24 GBK bytes, past the
// engine's inline text slot) and formulas whose texts are one in ten
// distinct, so that most compiles are not a cache hit.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "host/core/GBKText.h"

namespace vorn::bench {

// Which data a benchmark runs on: today's, or the realistic kind; the
// realistic families carry the suffix "_realistic".
enum class TData { Today, Realistic };

inline const char* Suffix(TData data) { return data == TData::Realistic ? "_realistic" : ""; }

// The name of record i, GBK.
inline const std::string& RealisticName(int64_t i) {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> gbk;
        for (const char* utf8 : {"现浇钢筋混凝土矩形柱", "砖基础及防潮层铺设", "挖一般土方及场内运输",
                                 "现浇构件钢筋制作安装", "块料楼地面面层及找平层", "外墙面一般抹灰及刷涂料",
                                 "平整场地及土方挖填找平", "屋面卷材防水及保温隔热层", "塑钢门窗制作安装及玻璃",
                                 "人工挖沟槽土方三类土"})
            gbk.push_back(text::Utf8ToGbk(utf8));
        return gbk;
    }();
    return names[std::size_t(i % int64_t(names.size()))];
}

// Of `records` formulas, how many distinct texts there are: one in ten.
inline int64_t DistinctFormulaTexts(int64_t records) { return std::max<int64_t>(1, records / 10); }

}  // namespace vorn::bench
