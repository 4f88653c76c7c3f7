// Frames carry no end marker: the magic, the length and the CRC together find and prove a frame.
#include "StreamDeframer.h"

#include "Protocol.h"

#include <QtEndian>

#include <algorithm>

namespace orvelan::protocol {

namespace {

const QByteArray magicBytes(magic, sizeof magic);

} // namespace

void StreamDeframer::push(const char* data, int size)
{
    buffer.append(data, size);
}

void StreamDeframer::skip(ByteCount count, quint64* counter)
{
    if (counter)
        *counter += quint64(count);
    start += count;
}

void StreamDeframer::compact()
{
    if (start > 0) {
        buffer.remove(0, start);
        start = 0;
    }
}

// True when a whole frame with a valid checksum starts at at.
bool StreamDeframer::completeFrameAt(ByteCount at, int* frameSize) const
{
    if (buffer.size() - at < headerSize)
        return false;
    const uchar* in = reinterpret_cast<const uchar*>(buffer.constData()) + at;
    const int payloadSize = qFromBigEndian<quint16>(in + 14);
    if (payloadSize > maxPayload || buffer.size() - at < overhead + payloadSize)
        return false;
    if (qFromBigEndian<quint32>(in + headerSize + payloadSize) != crc32Of(buffer.constData() + at, headerSize + payloadSize))
        return false;
    *frameSize = overhead + payloadSize;
    return true;
}

bool StreamDeframer::next(Message& message)
{
    for (;;) {
        const ByteCount found = buffer.indexOf(magicBytes, start);
        if (found < 0) {
            // Keep a tail that may be the start of a magic split across reads.
            const ByteCount keep = std::min<ByteCount>(buffer.size() - start, ByteCount(sizeof magic) - 1);
            skip(buffer.size() - start - keep, &seen.junkBytes);
            compact();
            return false;
        }
        skip(found - start, &seen.junkBytes);
        if (buffer.size() - start < headerSize) {
            compact();
            return false;
        }

        const uchar* in = reinterpret_cast<const uchar*>(buffer.constData()) + start;
        const int payloadSize = qFromBigEndian<quint16>(in + 14);
        if (payloadSize > maxPayload) {
            skip(1, &seen.oversize);
            continue;
        }
        int frameSize = 0;
        if (buffer.size() - start < overhead + payloadSize) {
            // Still arriving, unless a later complete frame shows that this one was cut off. Fewer than a frame's
            // bytes are here, so this look ahead is bounded.
            for (ByteCount later = buffer.indexOf(magicBytes, start + 1); later > 0; later = buffer.indexOf(magicBytes, later + 1)) {
                if (completeFrameAt(later, &frameSize)) {
                    skip(later - start, &seen.junkBytes);
                    break;
                }
            }
            if (frameSize == 0) {
                compact();
                return false;
            }
            continue;
        }
        if (!completeFrameAt(start, &frameSize)) {
            skip(1, &seen.badChecksum);
            continue;
        }
        const DecodeResult result = decode(buffer.mid(start, frameSize), message);
        start += frameSize;
        // Many frames in one read are taken one by one without moving the rest each time.
        if (start > buffer.size() / 2)
            compact();
        if (result == DecodeResult::Ok)
            return true;
    }
}

} // namespace orvelan::protocol
