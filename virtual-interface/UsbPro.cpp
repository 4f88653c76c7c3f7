// Byte layout as OLA's usbpro plugin and the widget's published API have it.
#include "UsbPro.h"

#include <QtGlobal>

#include <cmath>

namespace orvelan::usbpro {

namespace {

constexpr double widgetTimeUnitUs = 10.67;
constexpr int interfaceTimeUnitUs = 4;

int widgetUnits(int interfaceUnits, int lowest, int highest)
{
    // Rounded to the nearest unit, then clamped: a break of 20 is 80 us, or 7.5 widget units,
    // which rounds to 7 and is raised to 9.
    return qBound(lowest, int(std::lround(interfaceUnits * interfaceTimeUnitUs / widgetTimeUnitUs)), highest);
}

} // namespace

QByteArray message(quint8 label, const QByteArray& data)
{
    QByteArray bytes;
    bytes.reserve(data.size() + 5);
    bytes.append(char(startByte));
    bytes.append(char(label));
    // The length counts the data alone, not the five framing bytes: 513 bytes go out as 01 02. Two
    // bytes hold at most 65535.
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

QByteArray parametersMessage(int breakTime, int mabTime, int periodMs)
{
    QByteArray data(5, '\0');
    // Bytes 0 and 1: no user configuration.
    data[2] = char(widgetUnits(breakTime, 9, 127));
    data[3] = char(widgetUnits(mabTime, 1, 127));
    // Whole frames a second, rounded down: 30 ms gives 33, and 2000 ms gives 0, raised to 1. A
    // period of zero or less takes 40 and is never divided by.
    data[4] = char(qBound(1, periodMs > 0 ? 1000 / periodMs : 40, 40));
    return message(labelSetParameters, data);
}

} // namespace orvelan::usbpro
