#include "VORN/Business/VORNCostBaseExprParser.h"

namespace vorn {

namespace {
constexpr const char* kMappingTableName = "CostCodeMapping";
constexpr const char* kRQPCodeField = "CostCodeInRQP";
constexpr const char* kBDSCodeField = "CostCodeInBDS";
}  // namespace

TVORNCostBaseExprParser::TVORNCostBaseExprParser(IPtr<IDQEModel> model)
    : FModel(std::move(model)) {
    LoadMapping();
}

void TVORNCostBaseExprParser::LoadMapping() {
    if (!FModel) return;
    IPtr<IDQEDatabase> database = FModel->GetDatabase(0);
    if (!database) return;
    IPtr<IDQETable> mapping = database->Tables()->FindTable(kMappingTableName);
    if (!mapping) return;
    const int32_t count = mapping->RecordCount();
    for (int32_t i = 0; i < count; ++i) {
        IPtr<IDQERecord> pair = mapping->Records(i);
        std::string rqpCode = pair->GetAsString(kRQPCodeField);
        std::string bdsCode = pair->GetAsString(kBDSCodeField);
        // A half-filled pair would shift every later pair against its partner.
        if (rqpCode.empty() || bdsCode.empty()) continue;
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
