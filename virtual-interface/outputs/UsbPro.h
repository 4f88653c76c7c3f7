// The widely cloned "USB Pro" DMX widget's serial messages: a pure builder, apart from the port that carries them.
#pragma once

#include "orvelan/lxRecords.h"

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
// Label 4: the widget's line timing, from the interface's. Break and mark after break go in the widget's units of
// 10.67 us, rounded up so that the line never runs shorter than the interface's timings say, within the widget's
// ranges (9-127 and 1-127); the refresh rate (1-40 a second) is that of period plus delay, rounded down.
QByteArray parametersMessage(const lxDmxConfig& timings);

} // namespace orvelan::usbpro
