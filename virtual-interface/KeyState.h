// What the view says of the access key: whether it is set, and who can open the interface while it is empty.
#pragma once

#include <QString>

namespace orvelan {

// reachableFromNetwork: its Ethernet side listens on an address other hosts can send to (not loopback, not off).
QString keyStateText(bool keyEmpty, bool reachableFromNetwork);

} // namespace orvelan
