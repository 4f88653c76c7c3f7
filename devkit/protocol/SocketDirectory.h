// Where the USB side of a virtual interface listens: shared knowledge of the interface and the host.
#pragma once

#include <QString>

namespace orvelan::protocol {

// The per-user directory that holds the sockets of running virtual interfaces: $XDG_RUNTIME_DIR/orvelan,
// else a directory of mode 0700 under the temporary directory. Empty when it is not safe to use.
QString interfaceSocketDirectory(bool create = false);

// Sockets in that directory whose names end so are interfaces; the virtual interface listens at this one.
inline const char* interfaceSocketPattern() { return "*.socket"; }
inline QString virtualInterfaceSocketName() { return QStringLiteral("virtual-interface.socket"); }

} // namespace orvelan::protocol
