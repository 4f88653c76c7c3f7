// Where interfaces on the USB side are found and how a link to one is opened.
#pragma once

#include "Failure.h"
#include "Link.h"

#include <QList>
#include <QString>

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

// Opens a stream link to the endpoint; null with the reason in failure when it cannot.
std::unique_ptr<Link> openUsbLink(const UsbEndpoint& endpoint, int writeTimeoutMs, int connectTimeoutMs, Failure& failure);

} // namespace orvelan
