/*
 * Reads the cost-code pairs once, at construction, into two parallel lists, and hands both lists
 * to the replacer for each expression parsed.
 */
#include "VORN/Business/VORNCostBaseExprParser.h"

#include "host/vorn/VORNBidModel.h"

namespace vorn {

namespace {
using bidmodel::kCostCodeInBDSField;
using bidmodel::kCostCodeInRQPField;
using bidmodel::kCostCodeMappingTable;
}  // namespace

TVORNCostBaseExprParser::TVORNCostBaseExprParser(IPtr<IDQEModel> model)
    : FModel(std::move(model)) {
    LoadMapping();
}

void TVORNCostBaseExprParser::LoadMapping() {
    // A missing model, database or table leaves both lists empty, and Parse then returns its input
    // unchanged.
    if (!FModel) return;
    IPtr<IDQEDatabase> database = FModel->GetDatabase(0);
    if (!database) return;
    IPtr<IDQETable> mapping = database->Tables()->FindTable(kCostCodeMappingTable);
    if (!mapping) return;
    const int32_t count = mapping->RecordCount();
    for (int32_t i = 0; i < count; ++i) {
        IPtr<IDQERecord> pair = mapping->Records(i);
        std::string rqpCode = pair->GetAsString(kCostCodeInRQPField);
        std::string bdsCode = pair->GetAsString(kCostCodeInBDSField);
        // A half-filled pair would shift every later pair against its partner.
        if (rqpCode.empty() || bdsCode.empty()) continue;
        // Both lists grow together: records (A, X), (B, empty), (C, Z) give A, C and X, Z, so
        // index 1 still pairs C with Z.
        FRQPCodes.push_back(std::move(rqpCode));
        FBDSCodes.push_back(std::move(bdsCode));
    }
}

std::string TVORNCostBaseExprParser::Parse(const std::string& expr) {
    if (expr.empty() || FBDSCodes.empty() || FRQPCodes.empty()) return expr;
    FReplacer.SetExpr(expr);
    return FReplacer.ReplaceVar(FBDSCodes, FRQPCodes);
}

}  // namespace vorn
