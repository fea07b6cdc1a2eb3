// The report page's own script and style (report/report.js, report/report.css),
// built into the program from their files (report/EmbedAssets.cmake), so that
// every page carries them inline and needs nothing else to be viewed.
#pragma once

namespace vorn::vornhost {

extern const char kReportScript[];
extern const char kReportStyle[];

}  // namespace vorn::vornhost
