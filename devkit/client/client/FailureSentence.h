// A failure's sentence with what the interface said about it, such as how long to wait.
#pragma once

#include "orvelan/Failure.h"

#include <QtGlobal>

#include <string>

namespace orvelan {

// failureText(), with the wait the interface named where it named one ("try again in N s"), and the serial number of
// the interface whose pairing is unknown (PairingUnknown).
std::string failureSentence(Failure failure, quint32 retryAfterSeconds, quint32 serial = 0);

} // namespace orvelan
