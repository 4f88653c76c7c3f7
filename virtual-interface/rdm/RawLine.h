// A line that carries RDM as E1.20 puts it on the wire: one packet out, and the bytes that came back, or nothing.
// The virtual fixtures are one; a USB Pro widget's RDM messages are another.
#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

namespace orvelan {

class RawLine
{
public:
    // What came back, as the line received it: a response packet from its start code, or for DISC_UNIQUE_BRANCH
    // the answer's bytes (several responders' ANDed, or whatever the line made of them). Empty: nothing came back
    // within the line's own time, or the packet expects no answer (a broadcast).
    using Answer = std::function<void(const QByteArray& bytes)>;

    virtual ~RawLine() = default;
    // packet: a whole RDM request, start code to checksum. answered is called exactly once, from the event loop,
    // never before the call returns. One packet at a time: the controller waits for the answer before the next.
    virtual void transact(const QByteArray& packet, Answer answered) = 0;
    virtual QString describe() const = 0;
};

} // namespace orvelan
