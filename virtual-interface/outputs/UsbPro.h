// The widely cloned "USB Pro" DMX widget's serial messages: a pure builder, apart from the port that carries them.
#pragma once

#include "orvelan/lxRecords.h"

#include <QByteArray>

namespace orvelan::usbpro {

constexpr quint8 startByte = 0x7E;
constexpr quint8 endByte = 0xE7;
constexpr quint8 labelGetParameters = 3;
constexpr quint8 labelSetParameters = 4;
constexpr quint8 labelReceivedDmx = 5;
constexpr quint8 labelSendDmx = 6;
// RDM, as Enttec's widget and OLA's plugins/usbpro have it: a request goes out in label 7, DISC_UNIQUE_BRANCH in
// label 11; what the line gave back comes in label 5 (a status byte, 0 when good, then the bytes from the start
// code, or the discovery answer's), and label 12 says the widget stopped listening: after every discovery answer,
// and after a request that got no answer, or none it could read.
constexpr quint8 labelSendRdm = 7;
constexpr quint8 labelSendRdmDiscovery = 11;
constexpr quint8 labelRdmTimeout = 12;

// start, label, length LSB, length MSB, data, end.
QByteArray message(quint8 label, const QByteArray& data);
// Label 6: the DMX start code 0, then the levels.
QByteArray dmxMessage(const QByteArray& levels);
// Label 4: the widget's line timing, from the interface's. Break and mark after break go in the widget's units of
// 10.67 us, rounded up so that the line never runs shorter than the interface's timings say, within the widget's
// ranges (9-127 and 1-127); the refresh rate (1-40 a second) is that of period plus delay, rounded down.
QByteArray parametersMessage(const lxDmxConfig& timings);
// Label 3 asking for no user configuration: the widget answers with label 3, its firmware version (2 bytes), then
// break, mark after break and rate as label 4 sets them.
QByteArray parametersRequest();
// Whether a widget's label 3 answer reports the timing that the label 4 message sets.
bool reportsParameters(const QByteArray& answer, const QByteArray& parametersMessage);

// A whole RDM request (start code to checksum) in label 7, or in label 11 for DISC_UNIQUE_BRANCH.
QByteArray rdmMessage(const QByteArray& packet);
bool isDiscoveryBranch(const QByteArray& packet);

// Takes the first whole message off the front of bytes (what comes before its start byte is dropped); false while
// no message is whole.
bool takeMessage(QByteArray& bytes, quint8& label, QByteArray& data);

} // namespace orvelan::usbpro
