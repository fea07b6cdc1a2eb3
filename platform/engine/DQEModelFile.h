// Model files: one JSON document (UTF-8) holding a model's schema and its
// records. The format is described in docs/model-format.md; people write
// fixtures and sample projects in it by hand, so every problem is reported
// with the file and the place in it.
//
// Text is UTF-8 in the file and GBK in the model; it is converted once here.
// Files are read and written by vorn::rqp4::LoadDQEModel and SaveModelToFile
// (host/rqp4/RQP4ModelUtils.h), which add the file system to these two calls.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "host/core/Exceptions.h"
#include "host/core/RuntimeApi.h"
#include "host/dqe/DQE.h"

namespace vorn::dqe {

// The version written into new files and the only one read.
inline constexpr int kModelFileVersion = 1;

// How ModelFromJsonText read a text: in one pass, or in the two passes that
// take any order of keys (see DQEModelFileOnePass.h, DQEModelFileTwoPasses.h).
enum class ModelReadPath { OnePass, TwoPasses };

// Builds a model from the text of a model file. `sourceName` (GBK) names the
// file in messages. Raises EDQEFileError naming the source and the place
// (database, table, record, field) of the first problem; no model is returned
// then. `path`, when given, tells how the text was read, also when it raises.
VORN_API IPtr<IDQEModel> ModelFromJsonText(const std::string& utf8Json,
                                           const std::string& sourceName,
                                           ModelReadPath* path = nullptr);

// The same, always in two passes: what ModelFromJsonText falls back to, for
// checks that the two ways agree.
VORN_API IPtr<IDQEModel> ModelFromJsonTextInTwoPasses(const std::string& utf8Json,
                                                      const std::string& sourceName);

// The text of a model file for `model`. Loading the text gives an equal
// model: schema, record order, IDs, nulls, floats to the last bit, formulas,
// detail and property tables. Raises EDQEFileError naming the place of a
// value the format cannot hold (text with no UTF-8 form, a float that is not
// finite); `sourceName`, when given, names the file being written.
VORN_API std::string ModelToJsonText(const IPtr<IDQEModel>& model,
                                     const std::string& sourceName = {});
// The same text handed to `write` piece by piece as it is made, in pieces
// of about kModelTextPiece bytes (the last one shorter), so a save can write
// a large model while making the rest of its text. `write` is called on the
// caller's thread; a table of many records is made by helper threads
// meanwhile, which only read the model. Raises as ModelToJsonText does, what
// `write` raises too; pieces before the error have gone out by then.
inline constexpr std::size_t kModelTextPiece = std::size_t(1) << 20;
VORN_API void ModelToJsonPieces(const IPtr<IDQEModel>& model, const std::string& sourceName,
                                const std::function<void(std::string_view piece)>& write);

// Runs `call` and reports what it raises as a problem of the file: an error
// of kind E comes out as EDQEFileError, its message after `where()` (made
// only then); a file error passes as it is, anything else is not caught.
template <class E = EDQEError, class F, class W>
void AsFileError(F&& call, W&& where) {
    try {
        call();
    } catch (const EDQEFileError&) {
        throw;
    } catch (const E& e) {
        throw EDQEFileError(where() + e.Message());
    }
}

}  // namespace vorn::dqe
