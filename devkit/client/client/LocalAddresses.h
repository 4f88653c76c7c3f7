// The host's IPv4 addresses, read through one small seam so that discovery can be tested without real interfaces.
#pragma once

#include <QHostAddress>
#include <QList>
#include <QString>

#include <functional>

namespace orvelan {

struct LocalAddress
{
    QString interfaceName;
    QHostAddress ip;
    QHostAddress broadcast; // null where the interface has none (point-to-point, loopback)
    bool running = false;
};

using LocalAddressSource = std::function<QList<LocalAddress>()>;

// Every address of every interface of this host, as QNetworkInterface reports them.
QList<LocalAddress> systemLocalAddresses();

} // namespace orvelan
