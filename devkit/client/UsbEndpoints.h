// Where interfaces on the USB side are found: CDC-ACM serial ports and running virtual interfaces.
#pragma once

#include <QList>
#include <QString>

namespace orvelan {

struct UsbEndpoint
{
    enum Kind { SerialPort, LocalSocket };
    Kind kind;
    QString name; // the serial port's name, or the local socket's path
};

// The per-user directory that holds the sockets of running virtual interfaces: $XDG_RUNTIME_DIR/orvelan,
// else a directory of mode 0700 under the temporary directory. Empty when it is not safe to use.
QString virtualInterfaceDirectory(bool create = false);

// Serial ports first (by port name), then virtual interfaces (by socket name): a stable order.
QList<UsbEndpoint> findUsbEndpoints();

} // namespace orvelan
