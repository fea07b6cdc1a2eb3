// The reference data-model engine: builds models from a schema and describes
// them back.
#pragma once

#include "host/DQE.h"
#include "host/RuntimeApi.h"
#include "platform/DQESchema.h"

namespace vorn::dqe {

// A new, empty model of the given shape. Raises EDQEError naming the place
// (database, table, field) for a schema it cannot build: a duplicate name, a
// key field that is not an integer, an unknown data type, a reference without
// its table.
VORN_API IPtr<IDQEModel> CreateModel(const ModelSchema& schema);

// The shape of an existing model (for saving it).
VORN_API ModelSchema DescribeModel(const IPtr<IDQEModel>& model);

}  // namespace vorn::dqe
