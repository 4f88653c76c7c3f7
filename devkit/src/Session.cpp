// A session with one interface: the shared implementation behind a value that closes itself.
#include "orvelan/Session.h"

#include "SessionPrivate.h"

#include "protocol/Protocol.h"

namespace orvelan {

static_assert(maxKeySize == protocol::maxKeySize, "the key's limit the API states is the protocol's");

Session::Session() : d(std::make_unique<SessionPrivate>()) {}

Session::~Session()
{
    if (d->client)
        d->client->close();
}

bool Session::open(const InterfaceInfo& which, const std::string& key)
{
    const QByteArray keyBytes = QByteArray::fromStdString(key);
    if (which.link == LinkKind::Usb) {
        const UsbEndpoint endpoint{which.isVirtual ? UsbEndpoint::LocalSocket : UsbEndpoint::SerialPort, QString::fromStdString(which.endpoint)};
        return d->openUsbEndpoint("open", {endpoint}, 0, keyBytes);
    }
    if (d->client)
        return d->fail("open", Failure::AlreadyOpen);
    const Failure bound = d->discovery.bind(QString::fromStdString(which.localAddress));
    if (bound != Failure::None)
        return d->fail("open", bound);
    const QHostAddress address(QString::fromStdString(which.endpoint));
    if (address.protocol() != QAbstractSocket::IPv4Protocol || which.port == 0)
        return d->fail("open", Failure::BadArgument);
    // The interface must prove it is the one listed: its identity is part of the handshake.
    protocol::Identity identity;
    identity.firmware = which.firmware;
    identity.universes = quint8(which.universes);
    identity.serial = which.serial;
    return d->openOnNetworkFrom("open", {{address, which.port, identity}}, 0, keyBytes);
}

bool Session::openUsb(int index, const std::string& key)
{
    if (d->client)
        return d->fail("openUsb", Failure::AlreadyOpen);
    return d->openUsbEndpoint("openUsb", findUsbEndpoints(), index, QByteArray::fromStdString(key));
}

bool Session::openEthernet(const std::string& localAddress, int index, const std::string& key)
{
    if (d->client)
        return d->fail("openEthernet", Failure::AlreadyOpen);
    const Failure bound = d->discovery.bind(QString::fromStdString(localAddress));
    if (bound != Failure::None)
        return d->fail("openEthernet", bound);
    const QList<DiscoveredInterface> found = d->listOnNetwork();
    return d->openOnNetworkFrom("openEthernet", found, index, QByteArray::fromStdString(key));
}

bool Session::isOpen() const
{
    return d->client != nullptr;
}

bool Session::close()
{
    return d->close("close");
}

int Session::universes() const
{
    return d->universes();
}

bool Session::readFirmwareVersion(lxFirmwareVersion& version)
{
    return d->readFirmwareVersion(version);
}

bool Session::readDmxConfig(lxDmxConfig& timings)
{
    return d->readDmxConfig(timings);
}

bool Session::writeDmxConfig(const lxDmxConfig& timings)
{
    return d->writeDmxConfig(timings);
}

bool Session::readKey(std::string& key)
{
    QByteArray read;
    if (!d->readKey(read))
        return false;
    key = read.toStdString();
    return true;
}

bool Session::writeKey(const std::string& key)
{
    return d->writeKey(QByteArray::fromStdString(key));
}

bool Session::writeDmxUniverse(int universe, const UniverseLevels& levels)
{
    return d->writeDmxUniverse(universe, levels.data());
}

bool Session::readLiveLevels(int universe, UniverseLevels& levels)
{
    return d->readLiveLevels(universe, levels);
}

bool Session::writeShow(const Show& show)
{
    return d->writeShow(show);
}

bool Session::readShow(Show& show)
{
    return d->readShow(show);
}

Failure Session::lastFailure() const
{
    return d->failure;
}

const char* Session::lastFailureText() const
{
    return d->sentence.c_str();
}

} // namespace orvelan
