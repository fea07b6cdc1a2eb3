#include "DQEArguments.h"

#include <ostream>

#include "DQEShow.h"
#include "host/core/Exceptions.h"
#include "host/core/GBKText.h"
#include "host/rqp4/RQP4ModelUtils.h"

namespace vorn::dqe {

namespace {

// One line whatever the message holds: a file name or a key of the file can
// carry a line break, and a report is read line by line.
void Report(const Exception& e, std::ostream& err) { err << DisplayText(e.Message()) << "\n"; }

}  // namespace

IPtr<IDQEModel> LoadModelOrReport(const std::string& fileUtf8, std::ostream& err) {
    try {
        return rqp4::LoadDQEModel(text::Utf8ToGbk(fileUtf8, "file name"), false, false);
    } catch (const Exception& e) {
        Report(e, err);
        return nullptr;
    }
}

std::optional<std::string> TableNameOrReport(const std::string& tableUtf8, std::ostream& err) {
    try {
        return text::Utf8ToGbk(tableUtf8, "table name");
    } catch (const Exception& e) {
        Report(e, err);
        return std::nullopt;
    }
}

}  // namespace vorn::dqe
