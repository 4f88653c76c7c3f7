// A session with one interface over the client layer; the calls of Session and DevKit both end here.
#include "SessionPrivate.h"

#include "Messages.h"
#include "PairingsInUse.h"

#include "client/Opening.h"
#include "protocol/Protocol.h"
#include "protocol/Rdm.h"

#include <cstdio>
#include <cstring>

namespace orvelan {

// Holds the one open client and the outcome of the last call. A call first makes sure a client
// exists, then asks it to do the work, then records the result through succeed or fail, so
// failure, sentence and rdmNackReason change together. Opens run the other way round: they require
// that no client exists, and store one only if the opening produced it. RDM calls have a second
// stage, since an exchange that worked may still carry a refusal from the responder.
SessionPrivate::~SessionPrivate() = default;

bool SessionPrivate::fail(const char* call, Failure why, quint32 retryAfterSeconds, quint32 serial)
{
    // Returns false like failSaying, so callers can record a failure and leave in one statement.
    return failSaying(call, why, failureSentence(why, retryAfterSeconds, serial));
}

bool SessionPrivate::failSaying(const char* call, Failure why, const std::string& said)
{
    failure = why;
    sentence = said;
    // Callers set rdmNackReason before failing with one of these two; any other failure resets it,
    // so an old reason never outlives its own failure.
    rdmNackReason = why == Failure::RdmNack || why == Failure::RdmDeferred ? rdmNackReason : 0;
    reportFailure(call, why, sentence.c_str());
    return false;
}

bool SessionPrivate::succeed()
{
    failure = Failure::None;
    sentence.clear();
    rdmNackReason = 0;
    return true;
}

bool SessionPrivate::check(const char* call, bool done)
{
    // Reads the reason from the client, so it needs one: call it after requireClient and before
    // the client is reset.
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
    // A null opening means it failed, and only then is the report consulted. No session is
    // replaced here, since mayOpen has already established that client was empty.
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

PairingUse SessionPrivate::pairingUse()
{
    PairingUse use;
    use.store = pairingStoreInUse();
    // Without a store the rest keeps its defaults and the open goes ahead without pairing. The
    // note goes straight to the message handler, so a remark about pairing does not become the
    // session's last failure.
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
    // The outcome is taken before the reset because check asks the client for its reason. The
    // client is dropped even when closing failed, so a new open is possible either way.
    const bool closed = check(call, client->close());
    client.reset();
    return closed;
}

bool SessionPrivate::readFirmwareVersion(lxFirmwareVersion& version)
{
    // The order of the two halves matters: when requireClient fails, && stops before client is
    // dereferenced. The calls below rely on the same pattern.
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
    // From here on the key is written, so the call returns true whatever comes of the pairing that
    // follows.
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
    // Success resets the failure to None, so the same fault is reported again if it returns after
    // a good frame.
    if (client && client->writeDmxUniverse(universe, levels))
        return succeed();
    const Failure why = client ? client->lastFailure() : Failure::NotOpen;
    // With no session open, the first frame reports NotOpen and the following ones return false
    // silently. The comparison is with the last failure of any call, so a reason another call has
    // just reported is not repeated here either.
    if (why == before)
        return false;
    return fail("writeDmxUniverse", why);
}

bool SessionPrivate::readLiveLevels(int universe, UniverseLevels& levels)
{
    QByteArray read;
    if (!requireClient("readLiveLevels"))
        return false;
    // With two universes, 0 and 1 pass while -1 and 2 are refused without asking the interface.
    if (universe < 0 || universe >= client->universes())
        return fail("readLiveLevels", Failure::NoSuchUniverse);
    if (!check("readLiveLevels", client->readLiveLevels(universe, read)))
        return false;
    // The copy below takes a fixed number of bytes, so an answer of another length must be turned
    // away first. The failure replaces the success that check has just recorded.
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
    // A read that worked but brought no bytes means nothing is stored, which is told apart from an
    // image that does not decode.
    if (image.isEmpty())
        return fail("readShow", Failure::NoShowStored);
    if (protocol::decodeShow(image, show) != protocol::ShowCheck::Ok)
        return fail("readShow", Failure::ShowUnreadable);
    return true;
}

bool SessionPrivate::requireUniverse(const char* call, int universe)
{
    if (!requireClient(call))
        return false;
    // Universes count from 0, and client is known to exist at this point, so its count can be
    // read.
    return universe >= 0 && universe < client->universes() ? true : fail(call, Failure::NoSuchUniverse);
}

bool SessionPrivate::discoverRdm(int universe, std::vector<RdmUid>& responders, RdmDiscovery mode)
{
    const char* call = "discoverRdm";
    quint8 status = 0;
    QVector<RdmUid> found;
    if (!requireUniverse(call, universe) || !check(call, client->rdmDiscover(universe, mode == RdmDiscovery::Incremental, status, found)))
        return false;
    // Filled before the status is judged, so the caller gets the new list even when the call then
    // returns false. It is left alone only if the request itself failed.
    responders.assign(found.begin(), found.end());
    switch (status) {
    case protocol::RdmComplete:
        return succeed();
    case protocol::RdmDiscoveryNotAvailable:
        return fail(call, Failure::RdmNotAvailable);
    case protocol::RdmDiscoveryBusy:
        return fail(call, Failure::RdmBusy);
    default: // gave up, or too many: the list holds what was found
        return fail(call, Failure::RdmDiscoveryIncomplete);
    }
}

bool SessionPrivate::rdmCommand(const char* call, int universe, quint8 commandClass, const RdmUid& uid, quint16 subDevice,
                                quint16 parameter, const QByteArray& data, QByteArray& response)
{
    if (!requireUniverse(call, universe))
        return false;
    // A GET needs an answer and responders do not answer a broadcast, so it is refused here; a
    // broadcast SET may go on.
    if (data.size() > rdmMaxParameterData || (commandClass == rdm::GetCommand && uid.isBroadcast()))
        return fail(call, Failure::BadArgument);
    protocol::RdmCommandReply reply;
    const protocol::RdmCommandRequest request{quint8(universe), 0, commandClass, uid, subDevice, parameter, data};
    // Covers only the exchange with the interface. What the responder made of the command is in
    // the reply's status, judged next, and may replace the success recorded here.
    if (!check(call, client->rdmCommand(request, reply)))
        return false;
    switch (reply.status) {
    // In E1.20 a response's command class is the request's plus one: GET, 0x20, is answered by
    // 0x21, and SET, 0x30, by 0x31.
    case protocol::RdmAck:
        // The answer to another parameter or command is no answer to this one.
        if (reply.parameter != parameter || reply.commandClass != commandClass + 1)
            return fail(call, Failure::RdmBadResponse);
        response = reply.data;
        return succeed();
    case protocol::RdmAckTimer:
        // Stored before fail runs, which keeps the value for this failure and would clear it for
        // others.
        rdmNackReason = reply.reason;
        return fail(call, Failure::RdmDeferred);
    case protocol::RdmNack: {
        rdmNackReason = reply.reason;
        char said[160];
        // The sentence is cut to fit the buffer and always terminated, so the strlen below stays
        // inside it. A reason without a known text appears as its number, as in "reason 0x8001".
        std::snprintf(said, sizeof said, "The RDM responder refused the request: %s.", rdmNackReasonText(reply.reason).c_str());
        std::string sentence;
        sentence.assign(said, std::strlen(said));
        return failSaying(call, Failure::RdmNack, sentence);
    }
    case protocol::RdmNoResponse:
        // Nobody answers a broadcast SET: it has gone out, which is all it can do.
        if (uid.isBroadcast() && commandClass == rdm::SetCommand) {
            // Cleared so that the caller does not take data left from an earlier command for an
            // answer.
            response.clear();
            return succeed();
        }
        return fail(call, Failure::RdmNoResponse);
    case protocol::RdmBadResponse:
        return fail(call, Failure::RdmBadResponse);
    case protocol::RdmUnknownUid:
        return fail(call, Failure::RdmUnknownUid);
    case protocol::RdmCommandNotAvailable:
        return fail(call, Failure::RdmNotAvailable);
    case protocol::RdmCommandBusy:
        return fail(call, Failure::RdmBusy);
    default:
        // A status not listed above is blamed on the interface's answer, not on the responder.
        return fail(call, Failure::BadAnswer);
    }
}

} // namespace orvelan
