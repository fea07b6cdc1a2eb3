// The pricing package's model file calls: the file system around the model
// file format (platform/engine/DQEModelFile.h).
#include <new>
#include <string>

#include "host/core/Exceptions.h"
#include "host/core/FileUtils.h"
#include "host/rqp4/RQP4ModelUtils.h"
#include "platform/engine/DQEModelFile.h"
#include "platform/engine/DQEModelFileFormat.h"
#include "platform/hostbase/FileWriter.h"

namespace vorn::rqp4 {

namespace {

// The file system's messages name the file already.
std::string NoPrefix() { return {}; }

}  // namespace

IPtr<IDQEModel> LoadDQEModel(const std::string& fileName, bool /*readOnly*/, bool /*share*/) {
    std::string bytes;
    // A missing or unreadable file, or a name with no file-system form.
    try {
        dqe::AsFileError<Exception>([&] { bytes = files::ReadFileBytes(fileName); }, NoPrefix);
    } catch (const std::bad_alloc&) {
        throw EDQEFileError(dqe::modelfile::Prefix(fileName) + ": not enough memory to read it");
    }
    return dqe::ModelFromJsonText(bytes, fileName);
}

void SaveModelToFile(const IPtr<IDQEModel>& model, const std::string& fileName) {
    // The text goes to the file piece by piece as it is made, so a large
    // model's text is never held whole in memory beside it; a model that
    // cannot be written leaves the previous file as it was.
    try {
        dqe::AsFileError<Exception>(
            [&] {
                platform::WriteFileInPieces(fileName, [&](const platform::TPieceWriter& write) {
                    dqe::ModelToJsonPieces(model, fileName, write);
                });
            },
            NoPrefix);
    } catch (const std::bad_alloc&) {
        throw EDQEFileError(dqe::modelfile::Prefix(fileName) + ": not enough memory to save it");
    }
}

bool CopyRQP4DQEFile(const IPtr<IEXORegistry>& /*registry*/, const std::string& source,
                     const std::string& dest) {
    try {
        SaveModelToFile(LoadDQEModel(source, false, false), dest);
        return true;
    } catch (const Exception&) {
        return false;
    }
}

}  // namespace vorn::rqp4
