// Byte layout as OLA's usbpro plugin and the widget's published API have it.
#include "UsbPro.h"

#include "orvelan/Dmx.h"

#include <QtGlobal>

namespace orvelan::usbpro {

namespace {

// The widget's unit, 10.67 us, in hundredths of a microsecond: whole numbers round up exactly.
constexpr int widgetTimeUnitCentiUs = 1067;
constexpr int fastestWidgetRate = 40;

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

} // namespace orvelan::usbpro
