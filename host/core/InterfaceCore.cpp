/*
 * Counts live interfaced objects through the base class's constructor and destructor, and formats
 * GUIDs as text for the failed-cast error.
 */
#include "host/core/InterfaceCore.h"

#include <cstdio>

#include "host/core/Exceptions.h"

namespace vorn {

namespace {
// Everything runs on the host's user-interface thread, so a plain counter does.
int32_t gLiveObjects = 0;
}  // namespace

int32_t LiveObjectCount() { return gLiveObjects; }

namespace intf_detail {
void ObjectCreated() { ++gLiveObjects; }
void ObjectDestroyed() { --gLiveObjects; }
}  // namespace intf_detail

// If a derived constructor throws, the base destructor still runs, so the count stays balanced.
TInterfacedBase::TInterfacedBase() { intf_detail::ObjectCreated(); }
TInterfacedBase::~TInterfacedBase() { intf_detail::ObjectDestroyed(); }

std::string GUIDToString(const TGUID& g) {
    // 32 digits, 4 hyphens, 2 braces and the terminator take 39 bytes.
    char buf[40];
    std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  unsigned(g.D1), unsigned(g.D2), unsigned(g.D3), g.D4[0], g.D4[1], g.D4[2],
                  g.D4[3], g.D4[4], g.D4[5], g.D4[6], g.D4[7]);
    return buf;
}

void RaiseIntfCastError(const TGUID& iid) {
    throw EIntfCastError("Interface not supported: " + GUIDToString(iid));
}

}  // namespace vorn
