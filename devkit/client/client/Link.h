// The host's side of one link to one interface: whole messages out, whole messages in, with deadlines.
#pragma once

#include "protocol/Message.h"

#include <QDeadlineTimer>

namespace orvelan {

class Link
{
public:
    virtual ~Link() = default;

    // Sends a request; false when the link is gone.
    virtual bool send(const QByteArray& message) = 0;
    // Sends a live frame without ever waiting. A frame that cannot go out at once may be replaced by the next.
    virtual void sendLive(const QByteArray& message) = 0;
    // Blocks the calling thread (no event loop) until a message from the peer arrives or the deadline passes.
    virtual bool receive(protocol::Message& message, QDeadlineTimer deadline) = 0;
};

} // namespace orvelan
