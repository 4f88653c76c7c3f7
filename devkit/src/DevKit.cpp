// DevKit: the dialog's calls, a thin layer over the session implementation that Session shares. What is its own:
// the interfaces counted last, the network chosen by connect(), and the show gathered call by call.
#include "orvelan/DevKit.h"
#include "orvelan/Interfaces.h"

#include "SessionPrivate.h"

#include <algorithm>

using namespace orvelan;

// The dialog's state between calls: counting fills a list of endpoints, opening takes a position
// in that list, and the session then holds the one open client. Each list goes with its counted
// flag, so a count that found nothing is told apart from no count at all. The show is gathered
// apart from any open interface and reaches it only in writeStandAloneData(). Failures land in the
// session, where lastFailure() and lastFailureText() read them.
class DevKitPrivate
{
public:
    bool countedOrFail(const char* call, bool counted);

    SessionPrivate session;

    bool usbCounted = false;
    QList<UsbEndpoint> usbEndpoints;
    bool ethernetCounted = false;
    QList<DiscoveredInterface> ethernetDevices;

    // The show as gathered, in call order.
    bool haveDevice = false;
    // Remembers a step that came before any scene: such a step is dropped, so the show alone would
    // not tell that it is incomplete.
    bool stepBeforeScene = false;
    protocol::Show show;
};

// Opening by number needs the count the number refers to.
bool DevKitPrivate::countedOrFail(const char* call, bool counted)
{
    // An open interface is checked first, so a second open says AlreadyOpen even when nothing was
    // counted.
    if (session.client)
        return session.fail(call, Failure::AlreadyOpen);
    return counted || session.fail(call, Failure::NotCounted);
}

namespace {

bool keyFrom(const unsigned char* key, int length, QByteArray& bytes)
{
    // A null key is accepted with length 0 and means an empty key; a negative length, or a null
    // pointer with a positive length, is refused.
    if (length < 0 || (length > 0 && !key))
        return false;
    // The length decides, not a terminator, so zero bytes inside the key are kept. The bytes are
    // copied, so the caller's array may go afterwards.
    bytes = length > 0 ? QByteArray(reinterpret_cast<const char*>(key), length) : QByteArray();
    return true;
}

} // namespace

DevKit::DevKit() : d(std::make_unique<DevKitPrivate>()) {}

// Defined here because destroying DevKitPrivate needs the complete type, which only this file has.
DevKit::~DevKit() = default;

Failure DevKit::lastFailure() const
{
    return d->session.failure;
}

const char* DevKit::lastFailureText() const
{
    // Points into the session's own sentence: copy it before a further call, which may replace it.
    return d->session.sentence.c_str();
}

int DevKit::getNumberOfConnectedUsbDevices()
{
    d->usbEndpoints = findUsbEndpoints();
    // Set even when the list is empty, so opening is then no longer refused with NotCounted.
    d->usbCounted = true;
    if (d->usbEndpoints.isEmpty())
        d->session.fail("getNumberOfConnectedUsbDevices", Failure::NoUsbInterface);
    else
        d->session.succeed();
    return int(d->usbEndpoints.size());
}

bool DevKit::connect(const char* ip, int length)
{
    // Numbers counted on the former network would mean nothing on a new one, so they go first,
    // even if the address is then refused.
    d->ethernetDevices.clear();
    d->ethernetCounted = false;
    // 15 characters hold the longest dotted address, as in 255.255.255.255. No terminating zero is
    // needed, since the length is passed on.
    if (!ip || length <= 0 || length > 15)
        return d->session.fail("connect", Failure::NotLocalAddress);
    const Failure bound = d->session.discovery.bind(QString::fromLatin1(ip, length));
    return bound == Failure::None ? d->session.succeed() : d->session.fail("connect", bound);
}

bool DevKit::connect(unsigned char* ip, int length)
{
    return connect(reinterpret_cast<const char*>(ip), length);
}

int DevKit::getNumberOfConnectedEthernetDevices()
{
    if (!d->session.discovery.isBound()) {
        d->session.fail("getNumberOfConnectedEthernetDevices", Failure::NoNetworkChosen);
        return 0;
    }
    d->ethernetDevices = d->session.listOnNetwork();
    d->ethernetCounted = true;
    if (d->ethernetDevices.isEmpty())
        d->session.fail("getNumberOfConnectedEthernetDevices", Failure::NoEthernetInterface);
    else
        d->session.succeed();
    return int(d->ethernetDevices.size());
}

bool DevKit::openUsbDevice(int index, const unsigned char* key, int length)
{
    QByteArray keyBytes;
    if (!d->countedOrFail("openUsbDevice", d->usbCounted))
        return false;
    if (!keyFrom(key, length, keyBytes))
        return d->session.fail("openUsbDevice", Failure::BadArgument);
    return d->session.openUsbEndpoint("openUsbDevice", d->usbEndpoints, index, keyBytes);
}

bool DevKit::openUsbDevice(int index, unsigned char* key, int length)
{
    // The cast picks the const overload; without it this overload would call itself without end.
    // The non-const overloads further down forward the same way.
    return openUsbDevice(index, static_cast<const unsigned char*>(key), length);
}

bool DevKit::openEthernetDevice(int index, const unsigned char* key, int length)
{
    QByteArray keyBytes;
    // With an interface already open this is passed over, so that countedOrFail() answers
    // AlreadyOpen rather than NoNetworkChosen.
    if (!d->session.discovery.isBound() && !d->session.client)
        return d->session.fail("openEthernetDevice", Failure::NoNetworkChosen);
    if (!d->countedOrFail("openEthernetDevice", d->ethernetCounted))
        return false;
    if (!keyFrom(key, length, keyBytes))
        return d->session.fail("openEthernetDevice", Failure::BadArgument);
    // The first interface from index on that proves it holds the key is opened.
    return d->session.openOnNetworkFrom("openEthernetDevice", d->ethernetDevices, index, keyBytes);
}

bool DevKit::openEthernetDevice(int index, unsigned char* key, int length)
{
    return openEthernetDevice(index, static_cast<const unsigned char*>(key), length);
}

bool DevKit::closeDevice(int)
{
    // The number is ignored here and in the calls below that leave it unnamed: the session has one
    // client at most.
    return d->session.close("closeDevice");
}

int DevKit::getNumberOfUniverses(int)
{
    return d->session.universes();
}

bool DevKit::readFirmwareVersion(int, lxFirmwareVersion& version)
{
    return d->session.readFirmwareVersion(version);
}

bool DevKit::readDmxConfig(int, lxDmxConfig& config)
{
    return d->session.readDmxConfig(config);
}

bool DevKit::writeDmxConfig(int, const lxDmxConfig& config)
{
    return d->session.writeDmxConfig(config);
}

bool DevKit::writeDmxConfig(int index, lxDmxConfig& config)
{
    return writeDmxConfig(index, static_cast<const lxDmxConfig&>(config));
}

bool DevKit::readKey(int, unsigned char* buffer, int length)
{
    QByteArray key;
    if (!d->session.requireClient("readKey"))
        return false;
    if (!buffer || length <= 0)
        return d->session.fail("readKey", buffer ? Failure::BadArgument : Failure::NullRecord);
    if (!d->session.readKey(key))
        return false;
    // The caller's buffer is the limit: a key that fills it has no terminating zero.
    const int copied = int(std::min<qsizetype>(key.size(), length));
    // With an 8-byte buffer, a 5-byte key is followed by 3 zeros, while a 16-byte key loses its
    // last 8 bytes and the call still returns true.
    std::copy_n(key.constData(), copied, reinterpret_cast<char*>(buffer));
    std::fill(buffer + copied, buffer + length, 0);
    return true;
}

bool DevKit::writeKey(int, const unsigned char* bytes, int count)
{
    QByteArray key;
    if (!d->session.requireClient("writeKey"))
        return false;
    if (!keyFrom(bytes, count, key))
        return d->session.fail("writeKey", Failure::BadArgument);
    return d->session.writeKey(key);
}

bool DevKit::writeKey(int index, unsigned char* bytes, int count)
{
    return writeKey(index, static_cast<const unsigned char*>(bytes), count);
}

bool DevKit::writeDmxUniverse(int, int universe, const unsigned char* levels)
{
    return d->session.writeDmxUniverse(universe, levels);
}

bool DevKit::writeDmxUniverse(int index, int universe, unsigned char* levels)
{
    return writeDmxUniverse(index, universe, static_cast<const unsigned char*>(levels));
}

void DevKit::clearStandAloneData()
{
    d->haveDevice = false;
    // The only place that lifts this mark: neither a scene added later nor a write does.
    d->stepBeforeScene = false;
    d->show = protocol::Show();
}

void DevKit::setStandAloneDevice(int, const lxDevice& device)
{
    // A second call replaces the device and keeps the scenes gathered so far.
    d->show.device = device;
    d->haveDevice = true;
}

void DevKit::setStandAloneDevice(int index, lxDevice& device)
{
    setStandAloneDevice(index, static_cast<const lxDevice&>(device));
}

void DevKit::addStandAloneScene(const lxScene& scene)
{
    protocol::ShowScene added;
    added.header = scene;
    d->show.scenes.push_back(std::move(added));
}

void DevKit::addStandAloneScene(lxScene& scene)
{
    addStandAloneScene(static_cast<const lxScene&>(scene));
}

void DevKit::addStandAloneStep(const lxStep& step)
{
    if (d->show.scenes.empty()) {
        d->stepBeforeScene = true;
        return;
    }
    // A step belongs to the scene added last, so the order of the calls is the order of the show.
    d->show.scenes.back().steps.push_back(step);
}

void DevKit::addStandAloneStep(lxStep& step)
{
    addStandAloneStep(static_cast<const lxStep&>(step));
}

bool DevKit::writeStandAloneData(int)
{
    // Must come first, because the client is dereferenced below.
    if (!d->session.requireClient("writeStandAloneData"))
        return false;
    if (!d->haveDevice || d->stepBeforeScene)
        return d->session.fail("writeStandAloneData", Failure::ShowIncomplete);
    // The gathered show is kept whether or not the write succeeds, so it can be written again; a
    // new show starts with clearStandAloneData().
    return d->session.check("writeStandAloneData", d->session.client->writeShow(d->show));
}
