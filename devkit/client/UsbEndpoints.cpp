// A directory that another user could write to is never trusted: a socket there could impersonate an interface.
#include "UsbEndpoints.h"

#include "protocol/Protocol.h"

#include <QDir>
#include <QFileInfo>
#include <QSerialPortInfo>

#include <algorithm>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace orvelan {

QString virtualInterfaceDirectory(bool create)
{
#ifdef Q_OS_UNIX
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    const QString path = !runtime.isEmpty()
        ? QString::fromLocal8Bit(runtime) + QStringLiteral("/orvelan")
        : QDir::tempPath() + QStringLiteral("/orvelan-%1").arg(getuid());
    if (create && !QFileInfo::exists(path)) {
        if (::mkdir(QFile::encodeName(path).constData(), 0700) != 0 && !QFileInfo::exists(path))
            return {};
    }
    struct stat info;
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != getuid()
        || (info.st_mode & 0077) != 0)
        return {};
    return path;
#else
    Q_UNUSED(create)
    return QStringLiteral("orvelan");
#endif
}

QList<UsbEndpoint> findUsbEndpoints()
{
    QList<UsbEndpoint> endpoints;
    QList<QSerialPortInfo> ports = QSerialPortInfo::availablePorts();
    std::sort(ports.begin(), ports.end(),
              [](const QSerialPortInfo& a, const QSerialPortInfo& b) { return a.portName() < b.portName(); });
    for (const QSerialPortInfo& port : qAsConst(ports)) {
        if (port.hasVendorIdentifier() && port.vendorIdentifier() == protocol::usbVendorId
            && port.hasProductIdentifier() && port.productIdentifier() == protocol::usbProductId)
            endpoints.append({UsbEndpoint::SerialPort, port.portName()});
    }
#ifdef Q_OS_UNIX
    const QString directory = virtualInterfaceDirectory();
    if (!directory.isEmpty()) {
        const QFileInfoList sockets = QDir(directory).entryInfoList({QStringLiteral("*.socket")}, QDir::System, QDir::Name);
        for (const QFileInfo& socket : sockets)
            endpoints.append({UsbEndpoint::LocalSocket, socket.absoluteFilePath()});
    }
#else
    endpoints.append({UsbEndpoint::LocalSocket, QStringLiteral("orvelan-virtual-interface")});
#endif
    return endpoints;
}

} // namespace orvelan
