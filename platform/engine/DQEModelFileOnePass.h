// The one-pass read of a model file, for the order of keys this program
// writes: each database gives its name before its tables, and each table
// its shape (name, key, fields and the rest) before its records. A table is
// made when its first record starts, and each record goes straight into it
// as its values stream past; ModelAssembly puts the tables into their
// databases at the end. The text is parsed once.
//
// It reports the problem the two-pass read (ReadInTwoPasses) reports, in the
// same words, though it meets problems in the order of the text: a problem
// of a record is worded where the read meets it and kept, the rest of the
// text is read for the problems that come before it (the text, the shape,
// what the engine refuses in the shape), and only then is it raised. A
// record whose values the stream cannot take (a value of the wrong kind, a
// key that names no field, a duplicate ID, ...) is handed over, as far as it
// was read, to be built whole as a document; the two-pass read's record
// reader then words its problem.
#pragma once

#include <string>

#include "host/dqe/DQE.h"

namespace vorn::dqe::modelfile {

// The model of `text`, of the file that `sourceName` (GBK) names in
// messages; nil when a table's records come before a key that shapes it, or
// a database's tables before its name (ReadInTwoPasses reads such a text).
// Raises EDQEFileError for the first problem otherwise.
IPtr<IDQEModel> ReadInOnePass(const std::string& text, const std::string& sourceName);

}  // namespace vorn::dqe::modelfile
