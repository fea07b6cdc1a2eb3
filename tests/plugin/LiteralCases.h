// Each literal of VORNLiterals.h with its readable UTF-8 form.
#pragma once
#include <string_view>
#include "VORN/Common/VORNLiterals.h"

// Pairs each listed GBK constant with the same text in UTF-8, so a test can convert in both
// directions and compare. The name labels a failing row and is also passed to the codec calls.
struct LiteralCase { const char* name; std::string_view gbk; const char* utf8; };
// The test walks just these rows, so a new literal is checked once it has a row here. The readable
// column must stay UTF-8 in the compiled program, or both comparisons fail. The doubled backslash
// in the first row is one character of the text.
inline const LiteralCase kLiteralCases[] = {
    {"kProjectFilesFolder", vorn::gbk::kProjectFilesFolder, "工程文件\\"},
    {"kNewProject", vorn::gbk::kNewProject, "新建项目"},
    {"kImportedUnitProjectNotEditable", vorn::gbk::kImportedUnitProjectNotEditable, "当前单位工程数据是由标准接口数据直接导入的，不能直接编辑！"},
    {"kFilterOwner", vorn::gbk::kFilterOwner, "招标工程文件(*.NKA4)|*.NKA4"},
    {"kFilterBidder", vorn::gbk::kFilterBidder, "投标工程文件(*.NKB4)|*.NKB4"},
    {"kFilterVTS", vorn::gbk::kFilterVTS, "概算项目工程文件(*.VTS9)|*.VTS9"},
    {"kFilterWKR", vorn::gbk::kFilterWKR, "预算项目工程文件(*.WKR9)|*.WKR9"},
    {"kSundryWork", vorn::gbk::kSundryWork, "零星工作"},
    {"kSundryWorkFee", vorn::gbk::kSundryWorkFee, "零星工作费"},
    {"kProjectCode", vorn::gbk::kProjectCode, "项目编号"},
    {"kProjectName", vorn::gbk::kProjectName, "项目名称"},
    {"kRegionDaqing", vorn::gbk::kRegionDaqing, "大庆"},
    {"kRegionHeilongjiang", vorn::gbk::kRegionHeilongjiang, "黑龙江"},
    {"kRegionHubei", vorn::gbk::kRegionHubei, "湖北"},
    {"kRegionHubeiYichang", vorn::gbk::kRegionHubeiYichang, "湖北宜昌"},
    {"kRegionHubeiGeneral", vorn::gbk::kRegionHubeiGeneral, "湖北通用"},
    {"kRegionHubeiWuhan", vorn::gbk::kRegionHubeiWuhan, "湖北武汉"},
};
