// Reading model files: in one pass when the keys come in the order this
// program writes them, else in two (see DQEModelFileOnePass.h and
// DQEModelFileTwoPasses.h). Either read words a problem the same way, so the
// read that meets a problem reports it.
#include "platform/engine/DQEModelFile.h"

#include <new>
#include <string>

#include "host/core/Exceptions.h"
#include "platform/engine/DQEModelFileFormat.h"
#include "platform/engine/DQEModelFileMessages.h"
#include "platform/engine/DQEModelFileOnePass.h"
#include "platform/engine/DQEModelFileTwoPasses.h"

namespace vorn::dqe {

namespace {

// Runs `load`, turning running out of memory into a refusal naming the file.
template <class F>
IPtr<IDQEModel> Guarded(const std::string& utf8Json, const std::string& sourceName, F&& load) {
    try {
        return load();
    } catch (const std::bad_alloc&) {
        // Whatever was built is freed by now; the caller gets a readable refusal.
        throw EDQEFileError(modelfile::Prefix(sourceName) + ": not enough memory to load it (" +
                            std::to_string(utf8Json.size()) + " bytes of text)");
    }
}

}  // namespace

IPtr<IDQEModel> ModelFromJsonText(const std::string& utf8Json, const std::string& sourceName,
                                  ModelReadPath* path) {
    return Guarded(utf8Json, sourceName, [&] {
        if (path) *path = ModelReadPath::OnePass;
        modelfile::RefuseNonText(utf8Json, sourceName);
        if (IPtr<IDQEModel> model = modelfile::ReadInOnePass(utf8Json, sourceName)) return model;
        if (path) *path = ModelReadPath::TwoPasses;
        return modelfile::ReadInTwoPasses(utf8Json, sourceName);
    });
}

IPtr<IDQEModel> ModelFromJsonTextInTwoPasses(const std::string& utf8Json,
                                             const std::string& sourceName) {
    return Guarded(utf8Json, sourceName, [&] {
        modelfile::RefuseNonText(utf8Json, sourceName);
        return modelfile::ReadInTwoPasses(utf8Json, sourceName);
    });
}

}  // namespace vorn::dqe
