// Frames carry no end marker: the magic, the length and the CRC together find and prove a frame.
#include "StreamDeframer.h"

#include "Protocol.h"

#include <QtEndian>

namespace orvelan::protocol {

namespace {

const QByteArray magicBytes(magic, sizeof magic);

} // namespace

void StreamDeframer::push(const char* data, int size)
{
    buffer.append(data, size);
}

void StreamDeframer::discard(int count, quint64* counter)
{
    if (counter)
        *counter += quint64(count);
    buffer.remove(0, count);
}

// True when a whole frame with a valid checksum starts at start.
bool StreamDeframer::completeFrameAt(int start, int* frameSize) const
{
    if (buffer.size() - start < headerSize)
        return false;
    const uchar* in = reinterpret_cast<const uchar*>(buffer.constData()) + start;
    const int payloadSize = qFromBigEndian<quint16>(in + 14);
    if (payloadSize > maxPayload || buffer.size() - start < overhead + payloadSize)
        return false;
    if (qFromBigEndian<quint32>(in + headerSize + payloadSize) != crc32Of(buffer.constData() + start, headerSize + payloadSize))
        return false;
    *frameSize = overhead + payloadSize;
    return true;
}

bool StreamDeframer::next(Message& message)
{
    for (;;) {
        const int start = buffer.indexOf(magicBytes);
        if (start < 0) {
            // Keep a tail that may be the start of a magic split across reads.
            const int keep = qMin(buffer.size(), int(sizeof magic) - 1);
            discard(buffer.size() - keep, &seen.junkBytes);
            return false;
        }
        discard(start, &seen.junkBytes);
        if (buffer.size() < headerSize)
            return false;

        const uchar* in = reinterpret_cast<const uchar*>(buffer.constData());
        const int payloadSize = qFromBigEndian<quint16>(in + 14);
        if (payloadSize > maxPayload) {
            discard(1, &seen.oversize);
            continue;
        }
        int frameSize = 0;
        if (buffer.size() < overhead + payloadSize) {
            // Still arriving, unless a later complete frame shows that this one was cut off.
            for (int later = buffer.indexOf(magicBytes, 1); later > 0; later = buffer.indexOf(magicBytes, later + 1)) {
                if (completeFrameAt(later, &frameSize)) {
                    discard(later, &seen.junkBytes);
                    break;
                }
            }
            if (frameSize == 0)
                return false;
            continue;
        }
        if (!completeFrameAt(0, &frameSize)) {
            discard(1, &seen.badChecksum);
            continue;
        }
        const DecodeResult result = decode(buffer.left(frameSize), message);
        buffer.remove(0, frameSize);
        if (result == DecodeResult::Ok)
            return true;
    }
}

} // namespace orvelan::protocol
