// Model utilities of the pricing common package.
//
// Implemented by the pricing stand-ins, platform/pricing (RQP4ModelFile, RQP4ModelUtils, RQP4ExprReplacer).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/core/RuntimeApi.h"
#include "host/dqe/DQE.h"
#include "host/exo/EXOFramework.h"

namespace vorn::rqp4 {

// Loads a model file. The two flags are accepted for the call shape and have
// no effect here. Raises EDQEFileError naming the file and the place in it.
VORN_API IPtr<IDQEModel> LoadDQEModel(const std::string& fileName, bool readOnly = false,
                                      bool share = false);
// Writes the model atomically: beside the file first, then moved over it, so a
// failed save leaves the previous file whole. Raises EDQEFileError naming the
// file (also when memory runs out), or Exception of the file system.
VORN_API void SaveModelToFile(const IPtr<IDQEModel>& model, const std::string& fileName);

// Puts the pricing file at dest from the file a new-unit-project service made
// at source: the model is read and written anew, so dest afterwards holds a
// whole pricing file, or stays as it was. True on success; false when source
// cannot be read as a model or dest cannot be written. source is left alone.
// The registry is the one the caller works in; nil is accepted.
VORN_API bool CopyRQP4DQEFile(const IPtr<IEXORegistry>& registry, const std::string& source,
                              const std::string& dest);

// Copies the value of source into dest, converting between kinds. An
// expression source gives an expression destination its formula text and any
// other destination its value; fields of kind 5 or 7 are never written.
// `checkReadOnly` and `assignNull` are accepted for the call shape: a null
// source always makes dest null.
VORN_API void AssignFieldValue(const IPtr<IDQEField>& source, const IPtr<IDQEField>& dest,
                               bool checkReadOnly, bool assignNull);
// Same as AssignFieldValue for two fields, with the flags of its other call shape.
VORN_API void AssignFieldOnlyValue(const IPtr<IDQEField>& dest, const IPtr<IDQEField>& source,
                                   bool a, bool b, bool c);
// Copies into dest the values of the same-named fields of source, leaving out
// the names listed (and the key field, so dest keeps its identity).
VORN_API void CopyRecordByFieldsEx(const IPtr<IDQERecord>& dest, const IPtr<IDQERecord>& source,
                                   const std::vector<std::string>& excludedNames, bool flag);
// Appends to dest one new record per source record, filled from the fields
// that dest has too. AssignTableOnlyDestExist keeps each record's ID;
// AssignViewOnlyDestExist gives the new records fresh IDs.
VORN_API void AssignViewOnlyDestExist(const IPtr<IDQETable>& dest, const IPtr<IDQEView>& source,
                                      bool a, bool b);
VORN_API void AssignTableOnlyDestExist(const IPtr<IDQETable>& dest, const IPtr<IDQETable>& source,
                                       bool a, bool b);

// Rewrites the variables of an expression. Variables are recognised by the
// engine's expression language; only whole variables are replaced, all other
// text (numbers, operators, blanks) stays as it is.
class VORN_API TExprReplacer {
public:
    explicit TExprReplacer(const std::string& expr);
    ~TExprReplacer();
    TExprReplacer(const TExprReplacer&) = delete;
    TExprReplacer& operator=(const TExprReplacer&) = delete;

    void SetExpr(const std::string& expr);
    // Every variable equal (without regard to case) to an entry of `codes` is
    // replaced by the entry at the same position of `replacements`; the first
    // matching entry wins. Text that does not tokenise is returned unchanged.
    std::string ReplaceVar(const std::vector<std::string>& codes,
                           const std::vector<std::string>& replacements);

private:
    std::string expr_;
};

}  // namespace vorn::rqp4
