// Cuts messages out of a byte stream: resumes mid-message, skips junk and drops oversize or corrupt frames.
#pragma once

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
    void push(const QByteArray& bytes) { push(bytes.constData(), bytes.size()); }

    // Takes the next complete message, if one has arrived.
    bool next(Message& message);

    const Counters& counters() const { return seen; }
    int pending() const { return buffer.size(); }

private:
    bool completeFrameAt(int start, int* frameSize) const;
    void discard(int count, quint64* counter);

    QByteArray buffer;
    Counters seen;
};

} // namespace orvelan::protocol
