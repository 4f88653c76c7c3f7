// QNetworkInterface is the only place that asks the operating system for interfaces.
#include "LocalAddresses.h"

#include <QNetworkInterface>

namespace orvelan {

QList<LocalAddress> systemLocalAddresses()
{
    QList<LocalAddress> addresses;
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface& networkInterface : interfaces) {
        const bool running = networkInterface.flags().testFlag(QNetworkInterface::IsRunning);
        // Qt gives loopback a broadcast address too (127.255.255.255), which reaches nothing listening on 127.0.0.1.
        const bool broadcasts = networkInterface.flags().testFlag(QNetworkInterface::CanBroadcast);
        for (const QNetworkAddressEntry& entry : networkInterface.addressEntries())
            addresses.append({networkInterface.humanReadableName(), entry.ip(), broadcasts ? entry.broadcast() : QHostAddress(),
                              running});
    }
    return addresses;
}

} // namespace orvelan
