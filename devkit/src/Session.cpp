// A session with one interface: the client layer behind a value that closes itself.
#include "orvelan/Session.h"

#include "client/DeviceClient.h"
#include "client/EthernetDiscovery.h"
#include "client/Opening.h"
#include "client/UsbEndpoints.h"
#include "protocol/Protocol.h"
#include "protocol/Records.h"

#include <cstring>

namespace orvelan {

static_assert(maxKeySize == protocol::maxKeySize, "the key's limit the API states is the protocol's");

class SessionPrivate
{
public:
    bool fail(Failure why, quint32 wait = 0)
    {
        failure = why;
        retryAfterSeconds = wait;
        return false;
    }
    bool check(bool done)
    {
        failure = done ? Failure::None : client->lastFailure();
        retryAfterSeconds = done ? 0 : client->retryAfterSeconds();
        return done;
    }
    bool requireClient() { return client ? true : fail(Failure::NotOpen); }
    // Every open starts here: one session at a time.
    bool mayOpen() { return client ? fail(Failure::AlreadyOpen) : true; }
    // Takes the opening's outcome; opening functions report why through an argument, read only once they are done.
    bool opened(std::unique_ptr<DeviceClient> opening, const Failure& why)
    {
        client = std::move(opening);
        failure = client ? Failure::None : why;
        if (client)
            retryAfterSeconds = 0;
        return client != nullptr;
    }

    ClientTiming timing;
    // Ethernet sessions send through the socket discovery bound.
    EthernetDiscovery discovery;
    std::unique_ptr<DeviceClient> client;
    Failure failure = Failure::None;
    // With KeyBackingOff, how long the interface said to wait; and the sentence lastFailureText() gives.
    quint32 retryAfterSeconds = 0;
    mutable std::string sentence;
};

Session::Session() : d(std::make_unique<SessionPrivate>()) {}

Session::~Session()
{
    if (d->client)
        d->client->close();
}

bool Session::open(const InterfaceInfo& which, const std::string& key)
{
    if (!d->mayOpen())
        return false;
    const QByteArray keyBytes = QByteArray::fromStdString(key);
    Failure why = Failure::None;
    if (which.link == LinkKind::Usb) {
        const UsbEndpoint endpoint{which.isVirtual ? UsbEndpoint::LocalSocket : UsbEndpoint::SerialPort, QString::fromStdString(which.endpoint)};
        return d->opened(openOnUsb({endpoint}, 0, keyBytes, d->timing, usbConnectTimeoutMs, why, &d->retryAfterSeconds), why);
    }
    why = d->discovery.bind(QString::fromStdString(which.localAddress));
    const QHostAddress address(QString::fromStdString(which.endpoint));
    if (why != Failure::None)
        return d->fail(why);
    if (address.protocol() != QAbstractSocket::IPv4Protocol || which.port == 0)
        return d->fail(Failure::BadArgument);
    // The interface must prove it is the one listed: its identity is part of the handshake.
    protocol::Identity identity;
    identity.firmware = which.firmware;
    identity.universes = quint8(which.universes);
    identity.serial = which.serial;
    const QList<DiscoveredInterface> listed{{address, which.port, identity}};
    return d->opened(openOnNetwork(d->discovery, listed, 0, keyBytes, d->timing, why, &d->retryAfterSeconds), why);
}

bool Session::openUsb(int index, const std::string& key)
{
    if (!d->mayOpen())
        return false;
    Failure why = Failure::None;
    const QList<UsbEndpoint> endpoints = findUsbEndpoints();
    if (endpoints.isEmpty())
        return d->fail(Failure::NoUsbInterface);
    if (index < 0 || index >= endpoints.size())
        return d->fail(Failure::NoSuchInterface);
    return d->opened(openOnUsb(endpoints, index, QByteArray::fromStdString(key), d->timing, usbConnectTimeoutMs, why, &d->retryAfterSeconds), why);
}

bool Session::openEthernet(const std::string& localAddress, int index, const std::string& key)
{
    if (!d->mayOpen())
        return false;
    const Failure bound = d->discovery.bind(QString::fromStdString(localAddress));
    if (bound != Failure::None)
        return d->fail(bound);
    const QList<DiscoveredInterface> found = d->discovery.discover(discoveryWindowMs, discoveryRequests);
    if (found.isEmpty())
        return d->fail(Failure::NoEthernetInterface);
    if (index < 0 || index >= found.size())
        return d->fail(Failure::NoSuchInterface);
    Failure why = Failure::None;
    return d->opened(openOnNetwork(d->discovery, found, index, QByteArray::fromStdString(key), d->timing, why, &d->retryAfterSeconds), why);
}

bool Session::isOpen() const
{
    return d->client != nullptr;
}

bool Session::close()
{
    if (!d->requireClient())
        return false;
    const bool closed = d->check(d->client->close());
    d->client.reset();
    return closed;
}

int Session::universes() const
{
    return d->client ? d->client->universes() : 0;
}

bool Session::readFirmwareVersion(lxFirmwareVersion& version)
{
    return d->requireClient() && d->check(d->client->readFirmware(version));
}

bool Session::readDmxConfig(lxDmxConfig& timings)
{
    return d->requireClient() && d->check(d->client->readDmxConfig(timings));
}

bool Session::writeDmxConfig(const lxDmxConfig& timings)
{
    return d->requireClient() && d->check(d->client->writeDmxConfig(timings));
}

bool Session::readKey(std::string& key)
{
    QByteArray read;
    if (!d->requireClient() || !d->check(d->client->readKey(read)))
        return false;
    key = read.toStdString();
    return true;
}

bool Session::writeKey(const std::string& key)
{
    return d->requireClient() && d->check(d->client->writeKey(QByteArray::fromStdString(key)));
}

bool Session::writeDmxUniverse(int universe, const UniverseLevels& levels)
{
    return d->requireClient() && d->check(d->client->writeDmxUniverse(universe, levels.data()));
}

bool Session::readLiveLevels(int universe, UniverseLevels& levels)
{
    QByteArray read;
    if (!d->requireClient())
        return false;
    if (universe < 0 || universe >= d->client->universes())
        return d->fail(Failure::BadArgument);
    if (!d->check(d->client->readLiveLevels(universe, read)))
        return false;
    if (read.size() != universeSize)
        return d->fail(Failure::Refused);
    std::memcpy(levels.data(), read.constData(), levels.size());
    return true;
}

bool Session::writeShow(const Show& show)
{
    if (!d->requireClient())
        return false;
    return d->check(d->client->writeShow(show));
}

bool Session::readShow(Show& show)
{
    QByteArray image;
    if (!d->requireClient() || !d->check(d->client->readShowImage(image)))
        return false;
    if (image.isEmpty())
        return d->fail(Failure::NoShowStored);
    if (protocol::decodeShow(image, show) != protocol::ShowCheck::Ok)
        return d->fail(Failure::ShowUnreadable);
    return true;
}

const char* Session::lastFailureText() const
{
    d->sentence = failureSentence(d->failure, d->retryAfterSeconds);
    return d->sentence.c_str();
}

} // namespace orvelan
