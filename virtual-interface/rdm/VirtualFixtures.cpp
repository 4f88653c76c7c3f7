// The virtual fixtures as responders: each request is answered as E1.20 has a responder answer it.
#include "VirtualFixtures.h"

#include "protocol/ByteIo.h"

#include <algorithm>

namespace orvelan {

namespace {

// A personality's number is its row in the table plus one, since E1.20 counts them from 1; whoever
// reads the table subtracts that one again.
struct Personality
{
    quint16 footprint;
    const char* name;
};
constexpr Personality personalityTable[VirtualFixtures::personalities] = {
    {1, "Dimmer"},
    {3, "RGB"},
    {5, "RGBW and dimmer"},
};

constexpr quint16 model = 0x0001;
constexpr quint16 categoryFixedFixture = 0x0101;
constexpr quint32 softwareVersion = 0x01000000;
const char* const softwareVersionLabel = "1.0.0";
const char* const modelDescription = "Orvelan virtual fixture";
const char* const manufacturerLabel = "Orvelan";
constexpr quint16 maxStartAddress = 512;
// Spreads the device ids over their range, so that discovery has branches to split at every depth; an odd factor
// keeps them distinct.
constexpr quint32 deviceIdSpread = 0x9e3779b1u;

// What a responder supports beyond E1.20's required parameters.
const QVector<quint16> supportedParameters{rdmParameter::deviceModelDescription, rdmParameter::manufacturerLabel,
                                           rdmParameter::deviceLabel, rdmParameter::dmxPersonality,
                                           rdmParameter::dmxPersonalityDescription};

QByteArray twoBytes(quint16 value)
{
    protocol::ByteWriter out(2);
    out.u16(value);
    return out.bytes;
}

// A broadcast reaches a fixture when its manufacturer part is 0xffff, meaning everyone, or the
// fixture's own: 7ff0:ffffffff speaks to the fixtures of 7ff0 and to no others.
bool addressedTo(const RdmUid& destination, const RdmUid& uid)
{
    return destination == uid
        || (destination.isBroadcast() && (destination.manufacturer == 0xffff || destination.manufacturer == uid.manufacturer));
}

} // namespace

VirtualFixtures::VirtualFixtures(int count, RdmClock& lineClock) : VirtualFixtures(spreadUids(count), lineClock) {}

// With the default personality's 3 slots the fixtures start at 1, 4, 7 and so on up to 508. The
// 171st is back at 1, because 170 * 3 = 510 leaves no remainder, and from there fixtures share
// slots.
VirtualFixtures::VirtualFixtures(const QVector<RdmUid>& uids, RdmClock& lineClock) : clock(lineClock)
{
    all.reserve(size_t(uids.size()));
    for (int i = 0; i < uids.size(); ++i) {
        VirtualFixture fixture;
        fixture.uid = uids.at(i);
        fixture.label = QStringLiteral("Virtual fixture %1").arg(i + 1);
        // Side by side from address 1, as a technician would patch them, starting again at 1 past the universe.
        fixture.startAddress = quint16((i * footprint(fixture.personality)) % (maxStartAddress - 2) + 1);
        // Needs the address and personality set above. levels is still all zeros here, so a
        // fixture shows dark slots until the first send().
        take(fixture);
        all.push_back(fixture);
    }
}

// A count below 0 gives no fixtures and one above maxFixtures gives maxFixtures. The product wraps
// at 32 bits: the first device id is 9e3779b1, the second 3c6ef362. Counting from i + 1 keeps the
// first from being 0.
QVector<RdmUid> VirtualFixtures::spreadUids(int count)
{
    QVector<RdmUid> uids;
    for (int i = 0; i < std::clamp(count, 0, maxFixtures); ++i)
        uids.append({manufacturer, quint32(i + 1) * deviceIdSpread});
    return uids;
}

VirtualFixtures::~VirtualFixtures() = default;

// The 0 for an unknown number doubles as the validity test: get() and set() ask for it before they
// use a number from the line as an index into the table.
quint16 VirtualFixtures::footprint(quint8 personality)
{
    return personality >= 1 && personality <= personalities ? personalityTable[personality - 1].footprint : 0;
}

QString VirtualFixtures::viewLine(const VirtualFixture& fixture)
{
    QStringList taken;
    // char may be signed, so without the cast a level of 200 could show as -56.
    for (const char level : fixture.taken)
        taken.append(QString::number(quint8(level)));
    // The label comes from the line and may hold text such as %8. It goes in with the last values
    // in a single arg() call, which does not look for place markers inside what it has just
    // inserted.
    return QStringLiteral("%1 at %2, %3 slot%4 (%5) \"%6\"%7: %8")
        .arg(rdm::uidText(fixture.uid)).arg(fixture.startAddress).arg(footprint(fixture.personality))
        .arg(footprint(fixture.personality) == 1 ? "" : "s")
        .arg(QLatin1String(personalityTable[fixture.personality - 1].name), fixture.label,
             fixture.identify ? QStringLiteral(" IDENTIFY") : QString(), taken.join(QLatin1Char(' ')));
}

QString VirtualFixtures::describe() const
{
    return QStringLiteral("RDM: %1 virtual fixture%2 on universe 1").arg(all.size()).arg(all.size() == 1 ? "" : "s");
}

void VirtualFixtures::send(int universe, const UniverseLevels& universeLevels)
{
    if (universe != 0)
        return;
    // Kept, not just passed on, so that a fixture given a new address or personality can take its
    // slots at once from the latest levels.
    levels = universeLevels;
    for (VirtualFixture& fixture : all)
        take(fixture);
}

// Copies the slots out of levels, cut off at the end of the universe: with 512 levels, start
// address 511 and 3 slots, first is 510 and only 2 are taken. The lower bound of 0 matters because
// QByteArray reads a negative size as a request to look for a terminating zero.
void VirtualFixtures::take(VirtualFixture& fixture) const
{
    const int first = fixture.startAddress - 1;
    const int count = std::min<int>(footprint(fixture.personality), int(levels.size()) - first);
    fixture.taken = QByteArray(reinterpret_cast<const char*>(levels.data()) + first, std::max(count, 0));
}

void VirtualFixtures::transact(const QByteArray& packet, Answer answered)
{
    // The request takes effect here, before transact() returns; only the answer waits for the
    // event loop. Silence is passed on too, as an empty answer, so the caller is not left waiting
    // for one.
    const QByteArray answer = answerTo(packet);
    // The guard expires with this object's alive, so an answer still queued when the fixtures are
    // destroyed is dropped. A weak pointer is needed: a shared one would keep alive going by
    // itself.
    clock.after(0, [guard = std::weak_ptr<int>(alive), answered = std::move(answered), answer] {
        if (guard.lock())
            answered(answer);
    });
}

QByteArray VirtualFixtures::answerTo(const QByteArray& packet)
{
    rdm::Packet request;
    // A responder ignores what it cannot read, and anything that is not a controller's request.
    if (rdm::decodePacket(packet, request) != rdm::DecodeResult::Ok)
        return {};
    if (request.commandClass == rdm::DiscoveryCommand) {
        if (request.parameter == rdm::discUniqueBranch)
            return discoveryAnswer(request);
        if (request.parameter == rdm::discMute || request.parameter == rdm::discUnMute)
            return muteAnswer(request);
        return {};
    }
    if (request.commandClass != rdm::GetCommand && request.commandClass != rdm::SetCommand)
        return {};
    // A broadcast is carried out by each fixture it addresses but answered by none, since their
    // responses would collide on a line.
    if (request.destination.isBroadcast()) {
        for (VirtualFixture& fixture : all) {
            if (addressedTo(request.destination, fixture.uid))
                respond(fixture, request, true);
        }
        return {};
    }
    const auto fixture = std::find_if(all.begin(), all.end(), [&](const VirtualFixture& f) { return f.uid == request.destination; });
    return fixture == all.end() ? QByteArray() : respond(*fixture, request, false);
}

// Every un-muted fixture in the branch answers at once; on a line their bytes meet, the zeros winning.
QByteArray VirtualFixtures::discoveryAnswer(const rdm::Packet& request)
{
    // The data must be exactly two UIDs, the lower and upper bound; the size is checked first
    // because readUid() is given bare pointers into it.
    if (request.data.size() != 2 * rdm::uidSize || !request.destination.isBroadcast())
        return {};
    const RdmUid lower = rdm::readUid(request.data.constData());
    const RdmUid upper = rdm::readUid(request.data.constData() + rdm::uidSize);
    QByteArray line;
    for (const VirtualFixture& fixture : all) {
        // Both bounds belong to the branch, so one whose bounds are equal still reaches the
        // fixture with that UID.
        if (fixture.muted || fixture.uid < lower || upper < fixture.uid)
            continue;
        const QByteArray answer = rdm::encodeDiscoveryAnswer(fixture.uid);
        if (line.isEmpty()) {
            line = answer;
            continue;
        }
        // This counts on the encoded answers being equally long. Two bytes 0xab and 0xbe meet as
        // 0xaa, which is neither, and that is how a search notices it must narrow the branch. A
        // fixture answering alone is left untouched.
        for (int i = 0; i < line.size(); ++i)
            line[i] = char(quint8(line.at(i)) & quint8(answer.at(i)));
    }
    return line;
}

// A broadcast changes the flag on the fixtures it addresses and gets no response; a request to one
// UID is also acknowledged. The flag is what discoveryAnswer() reads, so a muted fixture stays out
// of branches until it is un-muted. Repeating a mute is acknowledged again.
QByteArray VirtualFixtures::muteAnswer(const rdm::Packet& request)
{
    QByteArray answer;
    for (VirtualFixture& fixture : all) {
        if (!addressedTo(request.destination, fixture.uid))
            continue;
        fixture.muted = request.parameter == rdm::discMute;
        if (request.destination.isBroadcast())
            continue;
        rdm::Packet response;
        response.destination = request.source;
        response.source = fixture.uid;
        response.transaction = request.transaction;
        response.portOrResponseType = rdm::Ack;
        response.commandClass = rdm::DiscoveryCommandResponse;
        response.parameter = request.parameter;
        response.data = twoBytes(0); // the control field: no sub-devices, no proxy, no boot-loader
        answer = rdm::encodePacket(response);
    }
    return answer;
}

QByteArray VirtualFixtures::respond(VirtualFixture& fixture, const rdm::Packet& request, bool broadcast)
{
    QByteArray data;
    quint16 nack = 0;
    bool acked = false;
    // The fixtures have only a root device, number 0. 0xffff addresses all sub-devices and is let
    // through for a SET alone, which then acts on the root.
    if (request.subDevice != 0 && !(request.subDevice == 0xffff && request.commandClass == rdm::SetCommand))
        nack = quint16(RdmNackReason::SubDeviceOutOfRange);
    else if (request.commandClass == rdm::GetCommand)
        acked = !broadcast && get(fixture, request, data, nack);
    else
        acked = set(fixture, request, nack);
    // Comes after set() has run, so a broadcast SET still takes effect. A broadcast GET has
    // nothing to do and is not even looked up.
    if (broadcast)
        return {};

    rdm::Packet response;
    response.destination = request.source;
    response.source = fixture.uid;
    response.transaction = request.transaction;
    response.portOrResponseType = acked ? rdm::Ack : rdm::NackReason;
    response.subDevice = request.subDevice;
    // E1.20 numbers each response class one above its request: GET 0x20 is answered with 0x21, SET
    // 0x30 with 0x31.
    response.commandClass = quint8(request.commandClass + 1);
    response.parameter = request.parameter;
    // An acknowledged SET leaves data empty; a refusal carries its reason code instead.
    response.data = acked ? data : twoBytes(nack);
    return rdm::encodePacket(response);
}

bool VirtualFixtures::get(VirtualFixture& fixture, const rdm::Packet& request, QByteArray& data, quint16& nack) const
{
    // The one GET here that brings data, the personality asked about. The size test below is what
    // makes reading byte 0 further down valid. It also comes before the lookup, so an unknown
    // parameter sent with data is refused for its format.
    const bool takesData = request.parameter == rdmParameter::dmxPersonalityDescription;
    if (request.data.size() != (takesData ? 1 : 0)) {
        nack = quint16(RdmNackReason::FormatError);
        return false;
    }
    switch (request.parameter) {
    case rdmParameter::supportedParameters:
        data = rdm::encodeParameterList(supportedParameters);
        return true;
    case rdmParameter::deviceInfo: {
        RdmDeviceInfo info;
        info.model = model;
        info.productCategory = categoryFixedFixture;
        info.softwareVersion = softwareVersion;
        info.footprint = footprint(fixture.personality);
        info.personality = fixture.personality;
        info.personalities = personalities;
        info.startAddress = fixture.startAddress;
        data = rdm::encodeDeviceInfo(info);
        return true;
    }
    case rdmParameter::deviceModelDescription:
        data = modelDescription;
        return true;
    case rdmParameter::manufacturerLabel:
        data = manufacturerLabel;
        return true;
    case rdmParameter::deviceLabel:
        data = rdm::encodeLabel(fixture.label);
        return true;
    case rdmParameter::softwareVersionLabel:
        data = softwareVersionLabel;
        return true;
    case rdmParameter::dmxPersonality:
        data = rdm::encodePersonality({fixture.personality, personalities});
        return true;
    case rdmParameter::dmxPersonalityDescription: {
        const quint8 asked = quint8(request.data.at(0));
        // Refuses 0, which would index the table at -1, and 4 or more, which would read past its
        // end.
        if (footprint(asked) == 0) {
            nack = quint16(RdmNackReason::DataOutOfRange);
            return false;
        }
        data = rdm::encodePersonalityDescription({asked, footprint(asked), personalityTable[asked - 1].name});
        return true;
    }
    case rdmParameter::dmxStartAddress:
        data = rdm::encodeStartAddress(fixture.startAddress);
        return true;
    case rdmParameter::identifyDevice:
        data = rdm::encodeIdentify(fixture.identify);
        return true;
    default:
        nack = quint16(RdmNackReason::UnknownParameter);
        return false;
    }
}

// Each case checks the request completely before it touches the fixture, so a refused SET leaves
// everything as it was. A wrong length is a format error, a readable but unusable value is out of
// range.
bool VirtualFixtures::set(VirtualFixture& fixture, const rdm::Packet& request, quint16& nack)
{
    switch (request.parameter) {
    case rdmParameter::dmxStartAddress: {
        quint16 address = 0;
        if (request.data.size() != 2) {
            nack = quint16(RdmNackReason::FormatError);
            return false;
        }
        // 0xffff is how E1.20 reports a device without a start address; it can be read from a
        // device but not set.
        if (!rdm::decodeStartAddress(request.data, address) || address == 0xffff) {
            nack = quint16(RdmNackReason::DataOutOfRange);
            return false;
        }
        fixture.startAddress = address;
        // Taken again at once, so the view shows the slots at the new address without waiting for
        // the next send().
        take(fixture);
        changed(fixture, QStringLiteral("start address %1").arg(address));
        return true;
    }
    case rdmParameter::identifyDevice: {
        bool on = false;
        if (request.data.size() != 1) {
            nack = quint16(RdmNackReason::FormatError);
            return false;
        }
        if (!rdm::decodeIdentify(request.data, on)) {
            nack = quint16(RdmNackReason::DataOutOfRange);
            return false;
        }
        fixture.identify = on;
        changed(fixture, on ? QStringLiteral("identify on") : QStringLiteral("identify off"));
        return true;
    }
    case rdmParameter::deviceLabel: {
        QString label;
        if (!rdm::decodeLabel(request.data, label)) {
            nack = quint16(RdmNackReason::FormatError);
            return false;
        }
        fixture.label = label;
        changed(fixture, QStringLiteral("label \"%1\"").arg(label));
        return true;
    }
    case rdmParameter::dmxPersonality: {
        if (request.data.size() != 1) {
            nack = quint16(RdmNackReason::FormatError);
            return false;
        }
        const quint8 personality = quint8(request.data.at(0));
        // Keeps the rule that a stored personality is in the table, which viewLine() relies on
        // when it indexes by it unchecked.
        if (footprint(personality) == 0) {
            nack = quint16(RdmNackReason::DataOutOfRange);
            return false;
        }
        fixture.personality = personality;
        take(fixture);
        changed(fixture, QStringLiteral("personality %1 (%2, %3 slots)")
                             .arg(personality).arg(QLatin1String(personalityTable[personality - 1].name)).arg(footprint(personality)));
        return true;
    }
    // Known, but for reading only, so the refusal differs from that of an unknown parameter. A
    // read-only parameter added to get() belongs in this list too.
    case rdmParameter::supportedParameters:
    case rdmParameter::deviceInfo:
    case rdmParameter::deviceModelDescription:
    case rdmParameter::manufacturerLabel:
    case rdmParameter::softwareVersionLabel:
    case rdmParameter::dmxPersonalityDescription:
        nack = quint16(RdmNackReason::UnsupportedCommandClass);
        return false;
    default:
        nack = quint16(RdmNackReason::UnknownParameter);
        return false;
    }
}

// Runs inside transact(), after the fixture has its new value and before the answer is delivered.
// A SET that repeats the present value is reported as well.
void VirtualFixtures::changed(const VirtualFixture& fixture, const QString& what) const
{
    if (onChange)
        onChange(QStringLiteral("RDM: fixture %1 %2").arg(rdm::uidText(fixture.uid), what));
}

} // namespace orvelan
