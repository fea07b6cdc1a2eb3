// The plug-in's Chinese texts, GBK-encoded (code page 936): folder and
// project names, save filters, prompts, and the names it finds in project
// data. Each constant carries its readable form beside it; a test converts
// every readable form with a real codec and compares the bytes.
#pragma once

#include <string_view>

namespace vorn::gbk {

// 工程文件\ — default folder for bid project files, below the executable's folder
inline constexpr std::string_view kProjectFilesFolder = "\xB9\xA4\xB3\xCC\xCE\xC4\xBC\xFE\\";
// 新建项目 — title of a project that was never saved
inline constexpr std::string_view kNewProject = "\xD0\xC2\xBD\xA8\xCF\xEE\xC4\xBF";
// 当前单位工程数据是由标准接口数据直接导入的，不能直接编辑！ — prompt for a unit project imported straight from standard-interface data
inline constexpr std::string_view kImportedUnitProjectNotEditable = "\xB5\xB1\xC7\xB0\xB5\xA5\xCE\xBB\xB9\xA4\xB3\xCC\xCA\xFD\xBE\xDD\xCA\xC7\xD3\xC9\xB1\xEA\xD7\xBC\xBD\xD3\xBF\xDA\xCA\xFD\xBE\xDD\xD6\xB1\xBD\xD3\xB5\xBC\xC8\xEB\xB5\xC4\xA3\xAC\xB2\xBB\xC4\xDC\xD6\xB1\xBD\xD3\xB1\xE0\xBC\xAD\xA3\xA1";
// 招标工程文件(*.NKA4)|*.NKA4 — save filter, owner and owner-estimate bid projects
inline constexpr std::string_view kFilterOwner = "\xD5\xD0\xB1\xEA\xB9\xA4\xB3\xCC\xCE\xC4\xBC\xFE(*.NKA4)|*.NKA4";
// 投标工程文件(*.NKB4)|*.NKB4 — save filter, bidder projects
inline constexpr std::string_view kFilterBidder = "\xCD\xB6\xB1\xEA\xB9\xA4\xB3\xCC\xCE\xC4\xBC\xFE(*.NKB4)|*.NKB4";
// 概算项目工程文件(*.VTS9)|*.VTS9 — save filter, VTS projects
inline constexpr std::string_view kFilterVTS = "\xB8\xC5\xCB\xE3\xCF\xEE\xC4\xBF\xB9\xA4\xB3\xCC\xCE\xC4\xBC\xFE(*.VTS9)|*.VTS9";
// 预算项目工程文件(*.WKR9)|*.WKR9 — save filter, WKR projects
inline constexpr std::string_view kFilterWKR = "\xD4\xA4\xCB\xE3\xCF\xEE\xC4\xBF\xB9\xA4\xB3\xCC\xCE\xC4\xBC\xFE(*.WKR9)|*.WKR9";
// 零星工作 — marker for sundry-work rows
inline constexpr std::string_view kSundryWork = "\xC1\xE3\xD0\xC7\xB9\xA4\xD7\xF7";
// 零星工作费 — sundry-work fee: cost-base variable and type description
inline constexpr std::string_view kSundryWorkFee = "\xC1\xE3\xD0\xC7\xB9\xA4\xD7\xF7\xB7\xD1";
// 项目编号 — additional bid information row: project number
inline constexpr std::string_view kProjectCode = "\xCF\xEE\xC4\xBF\xB1\xE0\xBA\xC5";
// 项目名称 — additional bid information row: project name
inline constexpr std::string_view kProjectName = "\xCF\xEE\xC4\xBF\xC3\xFB\xB3\xC6";
// 大庆 — region
inline constexpr std::string_view kRegionDaqing = "\xB4\xF3\xC7\xEC";
// 黑龙江 — region
inline constexpr std::string_view kRegionHeilongjiang = "\xBA\xDA\xC1\xFA\xBD\xAD";
// 湖北 — region
inline constexpr std::string_view kRegionHubei = "\xBA\xFE\xB1\xB1";
// 湖北宜昌 — region
inline constexpr std::string_view kRegionHubeiYichang = "\xBA\xFE\xB1\xB1\xD2\xCB\xB2\xFD";
// 湖北通用 — region
inline constexpr std::string_view kRegionHubeiGeneral = "\xBA\xFE\xB1\xB1\xCD\xA8\xD3\xC3";
// 湖北武汉 — region
inline constexpr std::string_view kRegionHubeiWuhan = "\xBA\xFE\xB1\xB1\xCE\xE4\xBA\xBA";

}  // namespace vorn::gbk
