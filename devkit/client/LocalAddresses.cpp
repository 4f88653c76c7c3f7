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
        for (const QNetworkAddressEntry& entry : networkInterface.addressEntries())
            addresses.append({networkInterface.humanReadableName(), entry.ip(), entry.broadcast(), running});
    }
    return addresses;
}

} // namespace orvelan
