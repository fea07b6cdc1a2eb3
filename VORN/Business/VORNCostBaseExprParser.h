// Rewrites cost-base expressions written with standard-interface cost codes
// into the same expressions written with the pricing application's codes,
// using the code pairs of a model's "CostCodeMapping" table.
#pragma once

#include <string>
#include <vector>

#include "host/dqe/DQE.h"
#include "host/rqp4/RQP4ModelUtils.h"

namespace vorn {

// A short-lived worker: made for the records of one table and freed when that
// operation ends. The mapping is read once, by the constructor; later changes
// to the table are not seen.
class TVORNCostBaseExprParser {
public:
    // REQUIRES: model assigned. Keeps the model until destruction.
    explicit TVORNCostBaseExprParser(IPtr<IDQEModel> model);
    TVORNCostBaseExprParser(const TVORNCostBaseExprParser&) = delete;
    TVORNCostBaseExprParser& operator=(const TVORNCostBaseExprParser&) = delete;

    // `expr` with every standard-interface code replaced by its pricing code;
    // unchanged when it is empty or the mapping holds no pair.
    std::string Parse(const std::string& expr);

    // The loaded pairs: entry i of both lists comes from the same mapping record.
    const std::vector<std::string>& RQPCodes() const { return FRQPCodes; }
    const std::vector<std::string>& BDSCodes() const { return FBDSCodes; }

private:
    void LoadMapping();

    IPtr<IDQEModel> FModel;
    rqp4::TExprReplacer FReplacer{std::string()};
    std::vector<std::string> FRQPCodes;
    std::vector<std::string> FBDSCodes;
};

}  // namespace vorn
