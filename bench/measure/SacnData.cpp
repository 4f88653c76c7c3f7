// E1.31's layers, fixed offsets for a data packet: root (ACN identifier, vector 4), framing (vector 2, sequence at
// 111, universe at 113) and DMP (vector 2, address and data type 0xa1, first address 0, increment 1, the count of
// property values at 123: the start code and the levels).
#include "SacnData.h"

namespace orvelan::bench {

namespace {

const QByteArray acnIdentifier("ASC-E1.17\0\0\0", 12);
constexpr int identifierAt = 4;
constexpr int rootVectorAt = 18;
constexpr int framingVectorAt = 40;
constexpr int sequenceAt = 111;
constexpr int universeAt = 113;
constexpr int dmpVectorAt = 117;
constexpr int addressTypeAt = 118;
constexpr int valueCountAt = 123;
constexpr int startCodeAt = 125;
constexpr int headerSize = 126;
constexpr int maxLevels = 512;

} // namespace

bool parseSacnData(const QByteArray& packet, quint16& universe, QByteArray& levels, quint8& sequence)
{
    if (packet.size() < headerSize || packet.mid(identifierAt, acnIdentifier.size()) != acnIdentifier)
        return false;
    const auto byte = [&packet](int at) { return quint32(quint8(packet.at(at))); };
    const auto word = [&byte](int at) { return byte(at) << 8 | byte(at + 1); };
    const auto longWord = [&word](int at) { return word(at) << 16 | word(at + 2); };
    const int count = int(word(valueCountAt));
    if (longWord(rootVectorAt) != 4 || longWord(framingVectorAt) != 2 || byte(dmpVectorAt) != 2
        || byte(addressTypeAt) != 0xa1 || byte(startCodeAt) != 0 || count < 2 || count > maxLevels + 1
        || packet.size() < headerSize + count - 1)
        return false;
    universe = quint16(word(universeAt));
    sequence = quint8(byte(sequenceAt));
    levels = packet.mid(headerSize, count - 1);
    return true;
}

} // namespace orvelan::bench
