// Real interfaces are CDC-ACM serial ports with our USB identity; virtual ones listen in the private socket directory.
#include "UsbEndpoints.h"

#include "StreamLink.h"
#include "protocol/Protocol.h"
#include "protocol/SocketDirectory.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QSerialPort>
#include <QSerialPortInfo>

namespace orvelan {

namespace {

#ifdef Q_OS_LINUX
// A USB serial port's tty links to its USB interface (CDC-ACM) or to a child of it (usb-serial); the USB device that
// holds idVendor and idProduct is a level or two up.
bool hasOurIdentity(const QString& device)
{
    QDir directory(device);
    for (int level = 0; level < 4 && !directory.isRoot(); ++level, directory.cdUp()) {
        QFile vendor(directory.filePath(QStringLiteral("idVendor")));
        QFile product(directory.filePath(QStringLiteral("idProduct")));
        if (!vendor.open(QIODevice::ReadOnly) || !product.open(QIODevice::ReadOnly))
            continue;
        bool vendorOk = false;
        bool productOk = false;
        const uint vendorId = vendor.read(16).trimmed().toUInt(&vendorOk, 16);
        const uint productId = product.read(16).trimmed().toUInt(&productOk, 16);
        return vendorOk && productOk && vendorId == protocol::usbVendorId && productId == protocol::usbProductId;
    }
    return false;
}
#endif

} // namespace

QStringList interfaceSerialPorts(const QString& sysClassTty)
{
    QStringList names;
#ifdef Q_OS_LINUX
    const QDir ttys(sysClassTty);
    for (const QString& name : ttys.entryList({QStringLiteral("ttyACM*"), QStringLiteral("ttyUSB*")},
                                              QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name)) {
        const QString device = QFileInfo(ttys.filePath(name + QStringLiteral("/device"))).canonicalFilePath();
        if (!device.isEmpty() && hasOurIdentity(device))
            names.append(name);
    }
#else
    Q_UNUSED(sysClassTty)
    for (const QSerialPortInfo& port : QSerialPortInfo::availablePorts()) {
        if (port.hasVendorIdentifier() && port.vendorIdentifier() == protocol::usbVendorId
            && port.hasProductIdentifier() && port.productIdentifier() == protocol::usbProductId)
            names.append(port.portName());
    }
    names.sort();
#endif
    return names;
}

QList<UsbEndpoint> findUsbEndpoints()
{
    QList<UsbEndpoint> endpoints;
    for (const QString& port : interfaceSerialPorts())
        endpoints.append({UsbEndpoint::SerialPort, port});
#ifdef Q_OS_UNIX
    const QString directory = protocol::interfaceSocketDirectory();
    if (!directory.isEmpty()) {
        const QFileInfoList sockets = QDir(directory).entryInfoList({QLatin1String(protocol::interfaceSocketPattern())},
                                                                    QDir::System, QDir::Name);
        for (const QFileInfo& socket : sockets)
            endpoints.append({UsbEndpoint::LocalSocket, socket.absoluteFilePath()});
    }
#else
    endpoints.append({UsbEndpoint::LocalSocket, QStringLiteral("orvelan-virtual-interface")});
#endif
    return endpoints;
}

std::unique_ptr<Link> openUsbLink(const UsbEndpoint& endpoint, int writeTimeoutMs, int connectTimeoutMs, Failure& failure)
{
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
        port->clear();
        return std::make_unique<StreamLink>(std::move(port), writeTimeoutMs);
    }
    auto socket = std::make_unique<QLocalSocket>();
    socket->connectToServer(endpoint.name);
    if (!socket->waitForConnected(connectTimeoutMs)) {
        // A socket file that refuses is one a crashed virtual interface left; only silence is "no answer".
        failure = socket->error() == QLocalSocket::ConnectionRefusedError ? Failure::StaleSocket : Failure::NoAnswer;
        return nullptr;
    }
    return std::make_unique<StreamLink>(std::move(socket), writeTimeoutMs);
}

} // namespace orvelan
