// Cuts messages out of a byte stream: resumes mid-message, skips junk and drops oversize or corrupt frames.
#pragma once

#include "ByteIo.h"
#include "Message.h"

namespace orvelan::protocol {

class StreamDeframer
{
public:
    struct Counters
    {
        quint64 junkBytes = 0;
        quint64 oversize = 0;
        quint64 badChecksum = 0;
    };

    void push(const char* data, int size);
    void push(const QByteArray& bytes) { buffer.append(bytes); }

    // Takes the next complete message, if one has arrived.
    bool next(Message& message);

    const Counters& counters() const { return seen; }
    ByteCount pending() const { return buffer.size() - start; }

private:
    bool completeFrameAt(ByteCount at, int* frameSize) const;
    // Skips bytes by moving the read position: the buffer's front is cut once per read, never once per byte, so that
    // any amount of junk costs time in proportion to its size.
    void skip(ByteCount count, quint64* counter);
    void compact();

    QByteArray buffer;
    ByteCount start = 0; // where the unread bytes begin
    Counters seen;
};

} // namespace orvelan::protocol
