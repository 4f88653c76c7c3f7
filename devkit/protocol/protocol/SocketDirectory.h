// Where the USB side of a virtual interface listens: shared knowledge of the interface and the host.
#pragma once

#include <QString>

namespace orvelan::protocol {

// The per-user directory that holds the sockets of running virtual interfaces: $XDG_RUNTIME_DIR/orvelan,
// else a directory of mode 0700 under the temporary directory. Empty when it is not safe to use.
QString interfaceSocketDirectory(bool create = false);

// Sockets in that directory whose names end so are interfaces; the virtual interface listens at this one.
inline const char* interfaceSocketPattern() { return "*.socket"; }
// instance: empty for the unnamed one; several virtual interfaces on one machine each have a name of their own.
inline QString virtualInterfaceSocketName(const QString& instance = {})
{
    return instance.isEmpty() ? QStringLiteral("virtual-interface.socket") : QStringLiteral("virtual-interface-%1.socket").arg(instance);
}

} // namespace orvelan::protocol
