// The widely cloned "USB Pro" DMX widget's serial messages: a pure builder, apart from the port that carries them.
#pragma once

#include <QByteArray>

namespace orvelan::usbpro {

constexpr quint8 startByte = 0x7E;
constexpr quint8 endByte = 0xE7;
constexpr quint8 labelSetParameters = 4;
constexpr quint8 labelSendDmx = 6;

// start, label, length LSB, length MSB, data, end.
QByteArray message(quint8 label, const QByteArray& data);
// Label 6: the DMX start code 0, then the levels.
QByteArray dmxMessage(const QByteArray& levels);
// Label 4: the widget's line timing, from the interface's (break and mark after break in 4 us, period in ms): break
// and mark after break in the widget's units of 10.67 us (9-127 and 1-127), and its refresh rate (1-40 a second).
QByteArray parametersMessage(int breakTime, int mabTime, int periodMs);

} // namespace orvelan::usbpro
