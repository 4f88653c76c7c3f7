// A session with one interface over the client layer; the calls of Session and DevKit both end here.
#include "SessionPrivate.h"

#include "Messages.h"
#include "PairingsInUse.h"

#include "orvelan/Interfaces.h"

#include "client/Opening.h"
#include "protocol/Protocol.h"

#include <cstring>

namespace orvelan {

SessionPrivate::~SessionPrivate() = default;

bool SessionPrivate::fail(const char* call, Failure why, quint32 retryAfterSeconds, quint32 serial)
{
    failure = why;
    sentence = failureSentence(why, retryAfterSeconds, serial);
    reportFailure(call, why, sentence.c_str());
    return false;
}

bool SessionPrivate::succeed()
{
    failure = Failure::None;
    sentence.clear();
    return true;
}

bool SessionPrivate::check(const char* call, bool done)
{
    return done ? succeed() : fail(call, client->lastFailure(), client->retryAfterSeconds());
}

bool SessionPrivate::requireClient(const char* call)
{
    return client ? true : fail(call, Failure::NotOpen);
}

// Every open starts here: one session at a time.
bool SessionPrivate::mayOpen(const char* call)
{
    return client ? fail(call, Failure::AlreadyOpen) : true;
}

// Takes the opening's outcome; opening functions report why through an argument, read only once they are done.
bool SessionPrivate::opened(const char* call, std::unique_ptr<DeviceClient> opening, const OpeningReport& report)
{
    client = std::move(opening);
    return client ? succeed() : fail(call, report.failure, report.retryAfterSeconds, report.serial);
}

bool SessionPrivate::openUsbEndpoint(const char* call, const QList<UsbEndpoint>& endpoints, int index, const QByteArray& key)
{
    if (!mayOpen(call))
        return false;
    OpeningReport report;
    std::unique_ptr<DeviceClient> opening = openOnUsb(endpoints, index, key, timing, usbConnectTimeoutMs, report, pairingUse());
    return opened(call, std::move(opening), report);
}

bool SessionPrivate::openOnNetworkFrom(const char* call, const QList<DiscoveredInterface>& found, int index, const QByteArray& key)
{
    if (!mayOpen(call))
        return false;
    OpeningReport report;
    std::unique_ptr<DeviceClient> opening = openOnNetwork(discovery, found, index, key, timing, report, pairingUse());
    return opened(call, std::move(opening), report);
}

QList<DiscoveredInterface> SessionPrivate::listOnNetwork()
{
    return orvelan::listOnNetwork(discovery, discoveryWindowMs, discoveryRequests, pairingUse());
}

PairingUse SessionPrivate::pairingUse()
{
    PairingUse use;
    use.store = pairingStoreInUse();
    if (use.store) {
        use.label = pairingLabel();
        use.note = [](Failure why, const QString& text) { report(why, text.toUtf8().constData()); };
    }
    return use;
}

bool SessionPrivate::close(const char* call)
{
    if (!requireClient(call))
        return false;
    const bool closed = check(call, client->close());
    client.reset();
    return closed;
}

bool SessionPrivate::readFirmwareVersion(lxFirmwareVersion& version)
{
    return requireClient("readFirmwareVersion") && check("readFirmwareVersion", client->readFirmware(version));
}

bool SessionPrivate::readDmxConfig(lxDmxConfig& timings)
{
    return requireClient("readDmxConfig") && check("readDmxConfig", client->readDmxConfig(timings));
}

bool SessionPrivate::writeDmxConfig(const lxDmxConfig& timings)
{
    return requireClient("writeDmxConfig") && check("writeDmxConfig", client->writeDmxConfig(timings));
}

bool SessionPrivate::readKey(QByteArray& key)
{
    return requireClient("readKey") && check("readKey", client->readKey(key));
}

bool SessionPrivate::writeKey(const QByteArray& key)
{
    if (!requireClient("writeKey") || !check("writeKey", client->writeKey(key)))
        return false;
    // The new key revoked every other host's pairing; this host keeps one of its own, or gets one now.
    pairAndKeep(*client, pairingUse());
    return true;
}

bool SessionPrivate::writeDmxUniverse(int universe, const unsigned char* levels)
{
    // Called 25 times a second: a failure is said once per change of reason, not once per frame.
    const Failure before = failure;
    if (client && client->writeDmxUniverse(universe, levels))
        return succeed();
    const Failure why = client ? client->lastFailure() : Failure::NotOpen;
    if (why == before)
        return false;
    return fail("writeDmxUniverse", why);
}

bool SessionPrivate::readLiveLevels(int universe, UniverseLevels& levels)
{
    QByteArray read;
    if (!requireClient("readLiveLevels"))
        return false;
    if (universe < 0 || universe >= client->universes())
        return fail("readLiveLevels", Failure::NoSuchUniverse);
    if (!check("readLiveLevels", client->readLiveLevels(universe, read)))
        return false;
    if (read.size() != universeSize)
        return fail("readLiveLevels", Failure::BadAnswer);
    std::memcpy(levels.data(), read.constData(), levels.size());
    return true;
}

bool SessionPrivate::writeShow(const protocol::Show& show)
{
    return requireClient("writeShow") && check("writeShow", client->writeShow(show));
}

bool SessionPrivate::readShow(protocol::Show& show)
{
    QByteArray image;
    if (!requireClient("readShow") || !check("readShow", client->readShowImage(image)))
        return false;
    if (image.isEmpty())
        return fail("readShow", Failure::NoShowStored);
    if (protocol::decodeShow(image, show) != protocol::ShowCheck::Ok)
        return fail("readShow", Failure::ShowUnreadable);
    return true;
}

} // namespace orvelan
