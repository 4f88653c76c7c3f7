// The bench's own reading of an E1.31 (sACN) data packet, so that what measures a node shares none of its code.
#pragma once

#include <QByteArray>

namespace orvelan::bench {

// False for anything but a well-formed E1.31 data packet with start code 0 (levels) and 1-512 levels.
bool parseSacnData(const QByteArray& packet, quint16& universe, QByteArray& levels, quint8& sequence);

} // namespace orvelan::bench
