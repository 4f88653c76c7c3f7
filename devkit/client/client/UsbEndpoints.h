// Where interfaces on the USB side are found and how a link to one is opened.
#pragma once

#include "orvelan/Failure.h"
#include "Link.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

namespace orvelan {

struct UsbEndpoint
{
    enum Kind { SerialPort, LocalSocket };
    Kind kind;
    QString name; // the serial port's name, or the local socket's path
};

// Serial ports first (by port name), then virtual interfaces (by socket name): a stable order.
QList<UsbEndpoint> findUsbEndpoints();

// The serial ports with our USB identity, by port name ("ttyACM0"). On Linux read from sysfs (sysClassTty, the
// /sys/class/tty of the test's choosing): Qt's own enumeration looks at every tty of the machine, about 50 ms on a
// desktop, and that cost came with every open.
QStringList interfaceSerialPorts(const QString& sysClassTty = QStringLiteral("/sys/class/tty"));

// How long a USB endpoint may take to accept a connection (a virtual interface's socket answers at once).
constexpr int usbConnectTimeoutMs = 200;

// Opens a stream link to the endpoint; null with the reason in failure when it cannot.
std::unique_ptr<Link> openUsbLink(const UsbEndpoint& endpoint, int writeTimeoutMs, int connectTimeoutMs, Failure& failure);

} // namespace orvelan
