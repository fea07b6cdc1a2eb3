// Shared pieces of the synchronizer tests: assertion checks and GBK texts.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "VORN/Business/VORNSynchronizer.h"
#include "VORN/Common/VORNLiterals.h"
#include "host/core/Exceptions.h"

namespace vorn::testing {

inline const std::string kSundryWork(gbk::kSundryWork);       // 零星工作
inline const std::string kSundryWorkFee(gbk::kSundryWorkFee); // 零星工作费

// Runs `body` and expects the synchronizer unit's assertion at `line`.
inline void ExpectSynchronizerAssertion(const std::function<void()>& body, int32_t line) {
    ExpectAssertion(body, VORNSynchronizer::kUnitPath, line);
}

}  // namespace vorn::testing


namespace vorn {

// The tests' way to the private steps and state of the synchronizer unit.
struct TVORNSynchronizerTestAccess {
    using Sync = TVORNBDSCacheSynchronizer;
    using Processor = TVORNSubProjectImportProcessor;

    static void CopyTable(const IPtr<IDQETable>& source, const IPtr<IDQETable>& dest, bool addTotalRow,
                          const std::vector<std::string>& totalRowTables) {
        Sync::CopyTable(source, dest, addTotalRow, totalRowTables);
    }
    static bool ExpressionsDeferred(const IPtr<IDQETable>& dest) { return Sync::ExpressionsDeferred(dest); }
    static void CopyDeferredExpressions(const IPtr<IDQETable>& source, const IPtr<IDQETable>& dest) {
        Sync::CopyDeferredExpressions(source, dest);
    }

    static int32_t NormDBID(const Processor& p) { return p.NormDBID; }
    static TEstiType EstiType(const Processor& p) { return p.EstiType; }
    static const IPtr<INormDB>& NormDB(const Processor& p) { return p.NormDB; }
};

}  // namespace vorn
