// DevKit: finds interfaces on USB and Ethernet, opens one, and speaks the interface protocol to it.
#include "orvelan/DevKit.h"
#include "orvelan/Interfaces.h"

#include "client/DeviceClient.h"
#include "client/EthernetDiscovery.h"
#include "client/Opening.h"
#include "client/UsbEndpoints.h"
#include "protocol/Protocol.h"
#include "protocol/Records.h"

#include <QLoggingCategory>

#include <algorithm>

// Warnings (one per failed call) are on by default, debug messages off; nothing logged carries a key or a proof.
Q_LOGGING_CATEGORY(lcDevKit, "orvelan.devkit", QtWarningMsg)

using namespace orvelan;

class DevKitPrivate
{
public:
    bool fail(const char* call, Failure why);
    bool succeed();
    bool check(const char* call, bool done);
    bool requireClient(const char* call);

    ClientTiming timing;

    std::unique_ptr<DeviceClient> client;

    QList<UsbEndpoint> usbEndpoints;
    EthernetDiscovery discovery;
    QList<DiscoveredInterface> ethernetDevices;

    // The show as gathered, in call order.
    bool haveDevice = false;
    bool stepBeforeScene = false;
    protocol::Show show;

    Failure lastFailure = Failure::None;
};

bool DevKitPrivate::fail(const char* call, Failure why)
{
    lastFailure = why;
    qCWarning(lcDevKit, "%s failed: %s", call, failureText(why));
    return false;
}

bool DevKitPrivate::succeed()
{
    lastFailure = Failure::None;
    return true;
}

// The client knows why its call failed.
bool DevKitPrivate::check(const char* call, bool done)
{
    return done ? succeed() : fail(call, client->lastFailure());
}

bool DevKitPrivate::requireClient(const char* call)
{
    return client ? true : fail(call, Failure::NotOpen);
}

namespace {

bool keyFrom(const unsigned char* key, int length, QByteArray& bytes)
{
    if (length < 0 || (length > 0 && !key))
        return false;
    bytes = length > 0 ? QByteArray(reinterpret_cast<const char*>(key), length) : QByteArray();
    return true;
}

} // namespace

DevKit::DevKit() : d(std::make_unique<DevKitPrivate>()) {}

DevKit::~DevKit() = default;

const char* DevKit::lastFailureText() const
{
    return failureText(d->lastFailure);
}

int DevKit::getNumberOfConnectedUsbDevices()
{
    d->usbEndpoints = findUsbEndpoints();
    if (d->usbEndpoints.isEmpty())
        d->fail("getNumberOfConnectedUsbDevices", Failure::NoUsbInterface);
    else
        d->succeed();
    return int(d->usbEndpoints.size());
}

bool DevKit::connect(unsigned char* ip, int length)
{
    if (!ip || length <= 0 || length > 15)
        return d->fail("connect", Failure::NotLocalAddress);
    const Failure bound = d->discovery.bind(QString::fromLatin1(reinterpret_cast<const char*>(ip), length));
    d->ethernetDevices.clear();
    return bound == Failure::None ? d->succeed() : d->fail("connect", bound);
}

int DevKit::getNumberOfConnectedEthernetDevices()
{
    d->ethernetDevices = d->discovery.discover(discoveryWindowMs, discoveryRequests);
    if (d->ethernetDevices.isEmpty())
        d->fail("getNumberOfConnectedEthernetDevices", Failure::NoEthernetInterface);
    else
        d->succeed();
    return int(d->ethernetDevices.size());
}

bool DevKit::openUsbDevice(int index, unsigned char* key, int length)
{
    QByteArray keyBytes;
    if (d->client)
        return d->fail("openUsbDevice", Failure::AlreadyOpen);
    if (!keyFrom(key, length, keyBytes))
        return d->fail("openUsbDevice", Failure::BadArgument);
    Failure failure = Failure::None;
    d->client = openOnUsb(d->usbEndpoints, index, keyBytes, d->timing, usbConnectTimeoutMs, failure);
    return d->client ? d->succeed() : d->fail("openUsbDevice", failure);
}

bool DevKit::openEthernetDevice(int index, unsigned char* key, int length)
{
    QByteArray keyBytes;
    if (d->client)
        return d->fail("openEthernetDevice", Failure::AlreadyOpen);
    if (!keyFrom(key, length, keyBytes))
        return d->fail("openEthernetDevice", Failure::BadArgument);
    // The first interface from index on that proves it holds the key is opened.
    Failure failure = Failure::None;
    d->client = openOnNetwork(d->discovery, d->ethernetDevices, index, keyBytes, d->timing, failure);
    return d->client ? d->succeed() : d->fail("openEthernetDevice", failure);
}

bool DevKit::closeDevice(int)
{
    if (!d->requireClient("closeDevice"))
        return false;
    const bool closed = d->check("closeDevice", d->client->close());
    d->client.reset();
    return closed;
}

int DevKit::getNumberOfUniverses(int)
{
    return d->client ? d->client->universes() : 0;
}

bool DevKit::readFirmwareVersion(int, lxFirmwareVersion& version)
{
    return d->requireClient("readFirmwareVersion") && d->check("readFirmwareVersion", d->client->readFirmware(version));
}

bool DevKit::readDmxConfig(int, lxDmxConfig& config)
{
    return d->requireClient("readDmxConfig") && d->check("readDmxConfig", d->client->readDmxConfig(config));
}

bool DevKit::writeDmxConfig(int, lxDmxConfig& config)
{
    return d->requireClient("writeDmxConfig") && d->check("writeDmxConfig", d->client->writeDmxConfig(config));
}

bool DevKit::readKey(int, unsigned char* buffer, int length)
{
    QByteArray key;
    if (!d->requireClient("readKey"))
        return false;
    if (!buffer || length <= 0)
        return d->fail("readKey", Failure::BadArgument);
    if (!d->check("readKey", d->client->readKey(key)))
        return false;
    // The caller's buffer is the limit: a key that fills it has no terminating zero.
    const int copied = int(std::min<qsizetype>(key.size(), length));
    std::copy_n(key.constData(), copied, reinterpret_cast<char*>(buffer));
    std::fill(buffer + copied, buffer + length, 0);
    return true;
}

bool DevKit::writeKey(int, unsigned char* bytes, int count)
{
    QByteArray key;
    if (!d->requireClient("writeKey"))
        return false;
    if (!keyFrom(bytes, count, key))
        return d->fail("writeKey", Failure::BadArgument);
    return d->check("writeKey", d->client->writeKey(key));
}

bool DevKit::writeDmxUniverse(int, int universe, unsigned char* levels)
{
    // Called 25 times a second: a failure is logged once per change of reason, not once per frame.
    const Failure before = d->lastFailure;
    const bool sent = d->client && d->client->writeDmxUniverse(universe, levels);
    if (sent)
        return d->succeed();
    const Failure why = d->client ? d->client->lastFailure() : Failure::NotOpen;
    if (why != before)
        return d->fail("writeDmxUniverse", why);
    return false;
}

void DevKit::clearStandAloneData()
{
    d->haveDevice = false;
    d->stepBeforeScene = false;
    d->show = protocol::Show();
}

void DevKit::setStandAloneDevice(int, lxDevice& device)
{
    d->show.device = device;
    d->haveDevice = true;
}

void DevKit::addStandAloneScene(lxScene& scene)
{
    protocol::ShowScene added;
    added.header = scene;
    d->show.scenes.push_back(std::move(added));
}

void DevKit::addStandAloneStep(lxStep& step)
{
    if (d->show.scenes.empty()) {
        d->stepBeforeScene = true;
        return;
    }
    d->show.scenes.back().steps.push_back(step);
}

bool DevKit::writeStandAloneData(int)
{
    if (!d->requireClient("writeStandAloneData"))
        return false;
    if (!d->haveDevice || d->stepBeforeScene)
        return d->fail("writeStandAloneData", Failure::ShowIncomplete);
    return d->check("writeStandAloneData", d->client->writeShow(d->show));
}
