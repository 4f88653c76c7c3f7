// A session with one interface: the shared implementation behind a value that closes itself.
#include "orvelan/Session.h"

#include "SessionPrivate.h"

#include "protocol/Protocol.h"
#include "protocol/Rdm.h"

#include <cstring>

namespace orvelan {

// Turns the public API's std types into the Qt types of the private part and back, and otherwise
// forwards to the SessionPrivate it owns. One of the three opens has to succeed before the calls
// that talk to the interface can work; each of those returns false on failure and leaves the
// reason in the private part for lastFailure and lastFailureText. The typed RDM calls go through
// two local helpers, typedGet and typedSet, which add decoding on top of the same raw command that
// rdmGet and rdmSet use.
static_assert(maxKeySize == protocol::maxKeySize, "the key's limit the API states is the protocol's");

Session::Session() : d(std::make_unique<SessionPrivate>()) {}

// Closes the client directly rather than through SessionPrivate::close, which would report NotOpen
// to the failure handler whenever a session that was never opened is destroyed.
Session::~Session()
{
    if (d->client)
        d->client->close();
}

bool Session::open(const InterfaceInfo& which, const std::string& key)
{
    const QByteArray keyBytes = QByteArray::fromStdString(key);
    if (which.link == LinkKind::Usb) {
        // The listed endpoint goes in as a list of one with index 0, so it takes the same path as
        // openUsb. That path refuses a second session itself.
        const UsbEndpoint endpoint{which.isVirtual ? UsbEndpoint::LocalSocket : UsbEndpoint::SerialPort, QString::fromStdString(which.endpoint)};
        return d->openUsbEndpoint("open", {endpoint}, 0, keyBytes);
    }
    // Has to come before bind: an Ethernet session sends through discovery's socket, so binding
    // again would disturb the session already running.
    if (d->client)
        return d->fail("open", Failure::AlreadyOpen);
    const Failure bound = d->discovery.bind(QString::fromStdString(which.localAddress));
    if (bound != Failure::None)
        return d->fail("open", bound);
    const QHostAddress address(QString::fromStdString(which.endpoint));
    // Text that does not parse as an address has no IPv4 protocol either, so this one test refuses
    // host names, malformed text and IPv6 alike.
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
    // The shared open path checks this too, but its arguments are evaluated first; stopping here
    // saves a search for endpoints that could not be used.
    if (d->client)
        return d->fail("openUsb", Failure::AlreadyOpen);
    return d->openUsbEndpoint("openUsb", findUsbEndpoints(), index, QByteArray::fromStdString(key));
}

bool Session::openEthernet(const std::string& localAddress, int index, const std::string& key)
{
    // Checked before bind and discovery for the same reason as in open: both use the socket an
    // open Ethernet session sends through.
    if (d->client)
        return d->fail("openEthernet", Failure::AlreadyOpen);
    const Failure bound = d->discovery.bind(QString::fromStdString(localAddress));
    if (bound != Failure::None)
        return d->fail("openEthernet", bound);
    // The index counts within the list this scan returns, so it refers to what answers now, not to
    // a list the caller obtained earlier. An empty list is passed on, and the opening step reports
    // the failure.
    const QList<DiscoveredInterface> found = d->discovery.discover(discoveryWindowMs, discoveryRequests);
    return d->openOnNetworkFrom("openEthernet", found, index, QByteArray::fromStdString(key));
}

// True as long as a client is held. A call that fails does not drop the client, so this stays true
// after a lost connection until close is called.
bool Session::isOpen() const
{
    return d->client != nullptr;
}

// Unlike the destructor, this reports NotOpen when there is nothing to close.
bool Session::close()
{
    return d->close("close");
}

// Gives 0 when no session is open, without recording a failure.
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
    // Read into a local first, so the caller's key keeps its value when the read fails.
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

// A false result can still come with a filled list: responders found before discovery gave up are
// handed over along with the failure.
bool Session::discoverRdm(int universe, std::vector<RdmUid>& responders, RdmDiscovery mode)
{
    return d->discoverRdm(universe, responders, mode);
}

namespace {

QByteArray bytesOf(const std::vector<std::uint8_t>& data)
{
    // QByteArray is given an int length, so the size is capped at the largest int before the cast;
    // a larger value could turn negative. The bytes are copied, so the result does not depend on
    // the vector's lifetime.
    return QByteArray(reinterpret_cast<const char*>(data.data()), int(qMin<size_t>(data.size(), 0x7fffffff)));
}

// Labels a responder keeps: up to 32 characters of printable ASCII.
bool isRdmLabel(const std::string& label)
{
    if (label.size() > size_t(rdmMaxLabelSize))
        return false;
    for (const char c : label) {
        // Holds whether char is signed or not: a byte such as 0xC3, the start of a UTF-8 accented
        // letter, is either negative and below 0x20 or above 0x7e. An empty label passes.
        if (c < 0x20 || c > 0x7e)
            return false;
    }
    return true;
}

} // namespace

bool Session::rdmGet(int universe, const RdmUid& uid, std::uint16_t parameter, std::vector<std::uint8_t>& data,
                     const std::vector<std::uint8_t>& request, std::uint16_t subDevice)
{
    // Tested before the session is, so an oversized request gives BadArgument even when nothing is
    // open.
    if (request.size() > size_t(rdmMaxParameterData))
        return d->fail("rdmGet", Failure::BadArgument);
    QByteArray response;
    if (!d->rdmCommand("rdmGet", universe, rdm::GetCommand, uid, subDevice, parameter, bytesOf(request), response))
        return false;
    // Sized and copied rather than assigned from a range, so that no template of the standard library's is
    // instantiated here and exported as the library's own.
    std::vector<std::uint8_t> copy(size_t(response.size()));
    // An empty vector may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!copy.empty())
        std::memcpy(copy.data(), response.constData(), copy.size());
    data.swap(copy);
    return true;
}

bool Session::rdmSet(int universe, const RdmUid& uid, std::uint16_t parameter, const std::vector<std::uint8_t>& data,
                     std::uint16_t subDevice)
{
    if (data.size() > size_t(rdmMaxParameterData))
        return d->fail("rdmSet", Failure::BadArgument);
    // Needed by the command but not handed on: the caller learns only whether the SET succeeded.
    // For a broadcast UID, success means it was sent, not that a responder obeyed.
    QByteArray response;
    return d->rdmCommand("rdmSet", universe, rdm::SetCommand, uid, subDevice, parameter, bytesOf(data), response);
}

std::uint16_t Session::lastRdmNackReason() const
{
    // Read it together with lastFailure: after RdmNack it is the reason, after RdmDeferred the
    // responder's delay, and otherwise 0.
    return d->rdmNackReason;
}

namespace {

// A typed GET: the response decoded, or RdmBadResponse when it is not what E1.20 says the parameter holds.
template <typename Value, typename Decode>
bool typedGet(SessionPrivate& d, const char* call, int universe, const RdmUid& uid, quint16 parameter, Value& value,
              Decode decode, const QByteArray& request = {})
{
    QByteArray response;
    if (!d.rdmCommand(call, universe, rdm::GetCommand, uid, 0, parameter, request, response))
        return false;
    // Decoding works on a copy, because a decoder may fill some fields before it finds the data
    // wrong. The caller's value changes only when the whole response was accepted.
    Value decoded = value;
    if (!decode(response, decoded))
        return d.fail(call, Failure::RdmBadResponse);
    value = decoded;
    return true;
}

// Addresses sub-device 0, the root device, as typedGet does, and drops whatever data comes back
// with the ACK.
bool typedSet(SessionPrivate& d, const char* call, int universe, const RdmUid& uid, quint16 parameter, const QByteArray& data)
{
    QByteArray response;
    return d.rdmCommand(call, universe, rdm::SetCommand, uid, 0, parameter, data, response);
}

} // namespace

bool Session::rdmDeviceInfo(int universe, const RdmUid& uid, RdmDeviceInfo& info)
{
    return typedGet(*d, "rdmDeviceInfo", universe, uid, rdmParameter::deviceInfo, info, rdm::decodeDeviceInfo);
}

bool Session::rdmStartAddress(int universe, const RdmUid& uid, std::uint16_t& address)
{
    quint16 read = address;
    if (!typedGet(*d, "rdmStartAddress", universe, uid, rdmParameter::dmxStartAddress, read, rdm::decodeStartAddress))
        return false;
    address = read;
    return true;
}

bool Session::setRdmStartAddress(int universe, const RdmUid& uid, std::uint16_t address)
{
    // DMX slots count from 1, so 0 and 513 are both refused here before anything is sent.
    if (address < 1 || address > 512)
        return d->fail("setRdmStartAddress", Failure::BadArgument);
    return typedSet(*d, "setRdmStartAddress", universe, uid, rdmParameter::dmxStartAddress, rdm::encodeStartAddress(address));
}

bool Session::rdmIdentify(int universe, const RdmUid& uid, bool& on)
{
    return typedGet(*d, "rdmIdentify", universe, uid, rdmParameter::identifyDevice, on, rdm::decodeIdentify);
}

bool Session::setRdmIdentify(int universe, const RdmUid& uid, bool on)
{
    return typedSet(*d, "setRdmIdentify", universe, uid, rdmParameter::identifyDevice, rdm::encodeIdentify(on));
}

bool Session::rdmDeviceLabel(int universe, const RdmUid& uid, std::string& label)
{
    QString read;
    if (!typedGet(*d, "rdmDeviceLabel", universe, uid, rdmParameter::deviceLabel, read, rdm::decodeLabel))
        return false;
    label = read.toStdString();
    return true;
}

bool Session::setRdmDeviceLabel(int universe, const RdmUid& uid, const std::string& label)
{
    // The check counts bytes, and printable ASCII is one character per byte in UTF-8, so the
    // 32-character limit still holds after the conversion to QString below.
    if (!isRdmLabel(label))
        return d->fail("setRdmDeviceLabel", Failure::BadArgument);
    return typedSet(*d, "setRdmDeviceLabel", universe, uid, rdmParameter::deviceLabel,
                    rdm::encodeLabel(QString::fromStdString(label)));
}

bool Session::rdmSoftwareVersionLabel(int universe, const RdmUid& uid, std::string& label)
{
    QString read;
    if (!typedGet(*d, "rdmSoftwareVersionLabel", universe, uid, rdmParameter::softwareVersionLabel, read, rdm::decodeLabel))
        return false;
    label = read.toStdString();
    return true;
}

bool Session::rdmSupportedParameters(int universe, const RdmUid& uid, std::vector<std::uint16_t>& parameters)
{
    QVector<quint16> read;
    if (!typedGet(*d, "rdmSupportedParameters", universe, uid, rdmParameter::supportedParameters, read,
                  rdm::decodeParameterList))
        return false;
    // Sized in elements but copied in bytes: three parameters make a vector of 3 and a copy of 6
    // bytes.
    std::vector<std::uint16_t> copy(size_t(read.size()));
    if (!copy.empty())
        std::memcpy(copy.data(), read.constData(), copy.size() * sizeof(std::uint16_t));
    parameters.swap(copy);
    return true;
}

bool Session::rdmPersonality(int universe, const RdmUid& uid, RdmPersonality& personality)
{
    return typedGet(*d, "rdmPersonality", universe, uid, rdmParameter::dmxPersonality, personality, rdm::decodePersonality);
}

bool Session::setRdmPersonality(int universe, const RdmUid& uid, std::uint8_t personality)
{
    // The one-byte payload is the personality number itself: QByteArray(1, c) means one byte of
    // value c, so personality 3 is sent as the single byte 0x03.
    return typedSet(*d, "setRdmPersonality", universe, uid, rdmParameter::dmxPersonality, QByteArray(1, char(personality)));
}

bool Session::rdmPersonalityDescription(int universe, const RdmUid& uid, std::uint8_t personality,
                                        RdmPersonalityDescription& description)
{
    // Kept apart from the caller's record until the number in the answer has been compared: asking
    // for personality 2 and getting the text of 3 fails and leaves description as it was.
    RdmPersonalityDescription read;
    if (!typedGet(*d, "rdmPersonalityDescription", universe, uid, rdmParameter::dmxPersonalityDescription, read,
                  rdm::decodePersonalityDescription, QByteArray(1, char(personality))))
        return false;
    // The answer to another personality is not this one's description.
    if (read.personality != personality)
        return d->fail("rdmPersonalityDescription", Failure::RdmBadResponse);
    description = read;
    return true;
}

Failure Session::lastFailure() const
{
    return d->failure;
}

const char* Session::lastFailureText() const
{
    // The pointer belongs to the stored sentence, so a later call on this session may invalidate
    // it; copy the text to keep it. After a success it is an empty string.
    return d->sentence.c_str();
}

} // namespace orvelan
