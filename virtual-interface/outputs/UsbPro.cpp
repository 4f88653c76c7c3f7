// Byte layout as OLA's usbpro plugin and the widget's published API have it.
#include "UsbPro.h"

#include "orvelan/Dmx.h"
#include "protocol/Rdm.h"

#include <QtGlobal>

namespace orvelan::usbpro {

namespace {

// The widget's unit, 10.67 us, in hundredths of a microsecond: whole numbers round up exactly.
constexpr int widgetTimeUnitCentiUs = 1067;
constexpr int fastestWidgetRate = 40;
// The longest message a widget sends: received DMX, a status byte and 513 slots.
constexpr int longestData = 600;

int widgetUnits(int interfaceUnits, int lowest, int highest)
{
    const int centiUs = interfaceUnits * timingUnitMicroseconds * 100;
    return qBound(lowest, (centiUs + widgetTimeUnitCentiUs - 1) / widgetTimeUnitCentiUs, highest);
}

} // namespace

QByteArray message(quint8 label, const QByteArray& data)
{
    QByteArray bytes;
    bytes.reserve(data.size() + 5);
    bytes.append(char(startByte));
    bytes.append(char(label));
    bytes.append(char(data.size() & 0xff));
    bytes.append(char((data.size() >> 8) & 0xff));
    bytes.append(data);
    bytes.append(char(endByte));
    return bytes;
}

QByteArray dmxMessage(const QByteArray& levels)
{
    return message(labelSendDmx, QByteArray(1, '\0') + levels);
}

QByteArray parametersMessage(const lxDmxConfig& timings)
{
    QByteArray data(5, '\0');
    // Bytes 0 and 1: no user configuration.
    data[2] = char(widgetUnits(timings.breakTime, 9, 127));
    data[3] = char(widgetUnits(timings.mabTime, 1, 127));
    const int frameMs = int(timings.period) + int(timings.delay);
    data[4] = char(qBound(1, frameMs > 0 ? 1000 / frameMs : fastestWidgetRate, fastestWidgetRate));
    return message(labelSetParameters, data);
}

QByteArray parametersRequest()
{
    return message(labelGetParameters, QByteArray(2, '\0'));
}

bool reportsParameters(const QByteArray& answer, const QByteArray& parametersMessage)
{
    // The answer's timing follows its firmware version; the label 4 message's follows its header and user size.
    constexpr int answerTimingAt = 2;
    constexpr int messageTimingAt = 4 + 2;
    constexpr int timingSize = 3;
    return answer.size() >= answerTimingAt + timingSize && parametersMessage.size() >= messageTimingAt + timingSize
        && answer.mid(answerTimingAt, timingSize) == parametersMessage.mid(messageTimingAt, timingSize);
}

bool isDiscoveryBranch(const QByteArray& packet)
{
    rdm::Packet request;
    return rdm::decodePacket(packet, request) == rdm::DecodeResult::Ok && request.commandClass == rdm::DiscoveryCommand
        && request.parameter == rdm::discUniqueBranch;
}

QByteArray rdmMessage(const QByteArray& packet)
{
    return message(isDiscoveryBranch(packet) ? labelSendRdmDiscovery : labelSendRdm, packet);
}

bool takeMessage(QByteArray& bytes, quint8& label, QByteArray& data)
{
    for (;;) {
        const auto start = bytes.indexOf(char(startByte));
        if (start < 0) {
            bytes.clear();
            return false;
        }
        bytes.remove(0, start);
        if (bytes.size() < 4)
            return false;
        const int length = quint8(bytes.at(2)) | (quint8(bytes.at(3)) << 8);
        if (length <= longestData && bytes.size() < 5 + length)
            return false;
        const bool whole = length <= longestData && quint8(bytes.at(4 + length)) == endByte;
        if (!whole) {
            // Not a message after all: look for the next start byte.
            bytes.remove(0, 1);
            continue;
        }
        label = quint8(bytes.at(1));
        data = bytes.mid(4, length);
        bytes.remove(0, 5 + length);
        return true;
    }
}

} // namespace orvelan::usbpro
