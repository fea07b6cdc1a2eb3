// The two-pass read of a model file: it takes the keys of the file in any
// order (records before fields, a reference's table after the reference, a
// database's name after its tables). The text is parsed twice. The first
// pass builds the document of the file's shape, records skipped, so the
// whole model is made before any record is read; the second hands each
// record, as a document of its own, to the new model and drops it. Memory
// stays that of the text and the model either way.
//
// Problems are reported in this order, the first one only: the text (not
// JSON, a duplicate key or a number below the float range outside the
// records), then the shape (see SchemaReader) and what the engine refuses in
// it, then the records in the order of the file (see RecordReader; a
// duplicate key or a number below the float range inside a record comes
// first for that record), then the formulas in the order of their records.
// The one-pass read (ReadInOnePass) reports the same problem in the same
// words.
#pragma once

#include <string>

#include "host/dqe/DQE.h"

namespace vorn::dqe::modelfile {

// The model of `text`, of the file that `sourceName` (GBK) names in messages.
// Raises EDQEFileError for the first problem.
IPtr<IDQEModel> ReadInTwoPasses(const std::string& text, const std::string& sourceName);

}  // namespace vorn::dqe::modelfile
