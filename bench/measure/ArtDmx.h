// The bench's own ArtDmx codec (Art-Net 4's DMX packet), so that what measures the interface shares none of its code.
#pragma once

#include <QByteArray>

namespace orvelan::bench {

// sequence: 1-255 (0: not numbered); levels: 2-512 of them, an even count.
QByteArray artDmxPacket(quint8 sequence, quint16 portAddress, const QByteArray& levels);
// False for anything but a well-formed ArtDmx packet.
bool parseArtDmx(const QByteArray& packet, quint16& portAddress, QByteArray& levels, quint8& sequence);
// Art-Net numbers packets 1..255 and wraps back to 1.
inline quint8 nextArtDmxSequence(quint8 current) { return current >= 255 ? 1 : quint8(current + 1); }

} // namespace orvelan::bench
