// E1.20 responses read as their requests' outcomes, the same for every RDM controller of the interface.
#include "RdmOutcome.h"

namespace orvelan {

namespace {

// ACK_TIMER's and NACK's data: one big-endian 16-bit number.
constexpr int twoByteDataSize = 2;
// ACK_TIMER's delay is in tenths of a second.
constexpr quint32 ackTimerUnitMs = 100;

// Only for the two types with two-byte data: whatever is not ACK_TIMER is called a NACK.
QString typeName(quint8 responseType)
{
    return responseType == rdm::AckTimer ? QStringLiteral("an ACK_TIMER") : QStringLiteral("a NACK");
}

} // namespace

// Each type is settled from this one response alone, with no memory of earlier parts.
RdmOutcome outcomeOfResponse(quint8 commandClass, quint16 parameter, quint8 responseType, const QByteArray& data)
{
    RdmOutcome outcome;
    outcome.commandClass = commandClass;
    outcome.parameter = parameter;
    switch (responseType) {
    case rdm::Ack:
        outcome.status = RdmOutcome::Ack;
        outcome.data = data;
        return outcome;
    case rdm::AckTimer:
    case rdm::NackReason: {
        // Checked before the bytes are read, since at() needs both to be there.
        if (data.size() != twoByteDataSize) {
            outcome.status = RdmOutcome::BadResponse;
            outcome.detail = QStringLiteral("%1 with %2 byte%3 of data, not %4")
                                 .arg(typeName(responseType))
                                 .arg(data.size())
                                 .arg(data.size() == 1 ? QString() : QStringLiteral("s"))
                                 .arg(twoByteDataSize);
            return outcome;
        }
        // The casts to quint8 keep a byte of 0x80 or more from being sign-extended. Bytes 0x01
        // 0x2c give 300, which as an ACK_TIMER is 30000 ms.
        const quint16 value = quint16((quint8(data.at(0)) << 8) | quint8(data.at(1)));
        if (responseType == rdm::AckTimer) {
            outcome.status = RdmOutcome::AckTimer;
            outcome.delayMs = value * ackTimerUnitMs;
        } else {
            outcome.status = RdmOutcome::Nack;
            outcome.nackReason = value;
        }
        return outcome;
    }
    case rdm::AckOverflow:
        outcome.status = RdmOutcome::BadResponse;
        outcome.detail = QStringLiteral("an ACK_OVERFLOW part where the whole response was due");
        return outcome;
    default:
        outcome.status = RdmOutcome::BadResponse;
        outcome.detail = QStringLiteral("a response of type %1").arg(responseType);
        return outcome;
    }
}

// Adds one response to those taken before. Nothing is ever reset, so each request needs an object
// of its own.
std::optional<RdmOutcome> AckOverflowJoin::take(const rdm::Packet& response)
{
    const quint8 type = response.portOrResponseType;
    // An ACK_TIMER, a NACK or an unknown type ends the request at once, and the parts joined so
    // far are not handed on.
    if (type != rdm::Ack && type != rdm::AckOverflow)
        return outcomeOfResponse(response.commandClass, response.parameter, type, response.data);
    joined += response.data;
    ++parts;
    QString beyond;
    if (joined.size() > maxBytes)
        beyond = QStringLiteral("ACK_OVERFLOW beyond %1 bytes").arg(maxBytes);
    else if (parts > maxParts)
        beyond = QStringLiteral("ACK_OVERFLOW in more than %1 parts").arg(maxParts);
    // Tested before the type, so a final ACK that crosses a bound is a BadResponse too. The 32nd
    // response is still taken; a 33rd is refused even if it is the ACK.
    if (!beyond.isEmpty()) {
        RdmOutcome outcome;
        outcome.status = RdmOutcome::BadResponse;
        outcome.commandClass = response.commandClass;
        outcome.parameter = response.parameter;
        outcome.detail = beyond;
        return outcome;
    }
    if (type == rdm::AckOverflow)
        return std::nullopt;
    // A plain ACK without overflow takes this way as well, with its own data as the only part.
    return outcomeOfResponse(response.commandClass, response.parameter, rdm::Ack, joined);
}

} // namespace orvelan
