// What the opens of this process pair with: the store, unless pairing is off, and the name this computer gives.
#pragma once

#include "client/PairingStore.h"

#include <QString>

#include <optional>

namespace orvelan {

// Nothing when pairing is off (Pairings::setEnabled(false), or ORVELAN_PAIRINGS=off).
std::optional<PairingStore> pairingStoreInUse();
// "user@hostname": who paired, as the interface is told (cut to what it keeps when sent).
QString pairingLabel();

} // namespace orvelan
