// Real interfaces are CDC-ACM serial ports with our USB identity; virtual ones listen in the private socket directory.
#include "UsbEndpoints.h"

#include "StreamLink.h"
#include "protocol/Protocol.h"
#include "protocol/SocketDirectory.h"

#include <QDir>
#include <QLocalSocket>
#include <QSerialPort>
#include <QSerialPortInfo>

#include <algorithm>

namespace orvelan {

// Lists the endpoints where an interface may be reached and opens a stream link to a chosen one.
// Listing opens nothing, so a listed endpoint can still fail in openUsbLink, which then tells why
// through its failure argument.
QList<UsbEndpoint> findUsbEndpoints()
{
    QList<UsbEndpoint> endpoints;
    QList<QSerialPortInfo> ports = QSerialPortInfo::availablePorts();
    std::sort(ports.begin(), ports.end(),
              [](const QSerialPortInfo& a, const QSerialPortInfo& b) { return a.portName() < b.portName(); });
    for (const QSerialPortInfo& port : qAsConst(ports)) {
        // A port without USB identifiers is passed over; both vendor and product must match, since
        // other serial devices are listed as well.
        if (port.hasVendorIdentifier() && port.vendorIdentifier() == protocol::usbVendorId
            && port.hasProductIdentifier() && port.productIdentifier() == protocol::usbProductId)
            endpoints.append({UsbEndpoint::SerialPort, port.portName()});
    }
#ifdef Q_OS_UNIX
    // An empty directory name means there is no place to search, and only serial ports are
    // returned.
    const QString directory = protocol::interfaceSocketDirectory();
    if (!directory.isEmpty()) {
        // QDir lists Unix sockets only under the System filter; a filter for plain files would
        // miss them.
        const QFileInfoList sockets = QDir(directory).entryInfoList({QLatin1String(protocol::interfaceSocketPattern())},
                                                                    QDir::System, QDir::Name);
        for (const QFileInfo& socket : sockets)
            endpoints.append({UsbEndpoint::LocalSocket, socket.absoluteFilePath()});
    }
#else
    // The fixed name is added without checking that anything listens there, so it counts as an
    // endpoint even when opening it will fail.
    endpoints.append({UsbEndpoint::LocalSocket, QStringLiteral("orvelan-virtual-interface")});
#endif
    return endpoints;
}

std::unique_ptr<Link> openUsbLink(const UsbEndpoint& endpoint, int writeTimeoutMs, int connectTimeoutMs, Failure& failure)
{
    // Reset first, so a reason left from an earlier call does not survive a success.
    failure = Failure::None;
    if (endpoint.kind == UsbEndpoint::SerialPort) {
        auto port = std::make_unique<QSerialPort>(endpoint.name);
        if (!port->open(QIODevice::ReadWrite)) {
            failure = Failure::PortUnavailable;
            return nullptr;
        }
        // CDC-ACM ignores the line settings; they are set for adapters that do not.
        port->setBaudRate(QSerialPort::Baud115200);
        port->setDataBits(QSerialPort::Data8);
        port->setParity(QSerialPort::NoParity);
        port->setStopBits(QSerialPort::OneStop);
        port->setFlowControl(QSerialPort::NoFlowControl);
        // Discards bytes buffered in the port before the link begins to read messages.
        port->clear();
        return std::make_unique<StreamLink>(std::move(port), writeTimeoutMs);
    }
    auto socket = std::make_unique<QLocalSocket>();
    socket->connectToServer(endpoint.name);
    // connectToServer may return before the connection stands, so the result is known only after
    // this wait.
    if (!socket->waitForConnected(connectTimeoutMs)) {
        // A socket file that refuses is one a crashed virtual interface left; only silence is "no answer".
        failure = socket->error() == QLocalSocket::ConnectionRefusedError ? Failure::StaleSocket : Failure::NoAnswer;
        return nullptr;
    }
    return std::make_unique<StreamLink>(std::move(socket), writeTimeoutMs);
}

} // namespace orvelan
