// Qt's write buffer holds at most one live frame: a newer one waits here and replaces an older one.
#include "StreamLink.h"

#include <QIODevice>
#include <QLocalSocket>

namespace orvelan {

// Carries messages over a serial port or local socket shared by requests, which wait to be
// written, and live frames, which do not. A live frame that finds older bytes unsent is parked in
// pendingLive; send and receive try to push it out, so it moves only while one of the calls runs.
StreamLink::StreamLink(std::unique_ptr<QIODevice> openDevice, int writeTimeout)
    : device(std::move(openDevice))
    , writeTimeoutMs(writeTimeout)
{
}

StreamLink::~StreamLink() = default;

bool StreamLink::usable() const
{
    if (!device || !device->isOpen())
        return false;
    // For a local socket an open device is not enough; it must also be connected.
    if (auto* socket = qobject_cast<QLocalSocket*>(device.get()))
        return socket->state() == QLocalSocket::ConnectedState;
    return true;
}

void StreamLink::pushPendingLive()
{
    if (pendingLive.isEmpty() || !usable())
        return;
    // A zero wait lets the system take what it can without blocking.
    device->waitForBytesWritten(0);
    if (device->bytesToWrite() > 0)
        return;
    device->write(pendingLive);
    pendingLive.clear();
    device->waitForBytesWritten(0);
}

bool StreamLink::send(const QByteArray& message)
{
    if (!usable())
        return false;
    pushPendingLive();
    if (device->write(message) != message.size())
        return false;
    QDeadlineTimer deadline(writeTimeoutMs);
    while (device->bytesToWrite() > 0 && !deadline.hasExpired()) {
        if (!device->waitForBytesWritten(int(deadline.remainingTime())))
            break;
    }
    // True says that the link is still up, not that every byte has left.
    return usable();
}

void StreamLink::sendLive(const QByteArray& message)
{
    if (!usable())
        return;
    device->waitForBytesWritten(0);
    if (device->bytesToWrite() > 0) {
        if (!pendingLive.isEmpty())
            ++replaced;
        pendingLive = message;
        return;
    }
    pendingLive.clear();
    device->write(message);
    device->waitForBytesWritten(0);
}

bool StreamLink::receive(protocol::Message& message, QDeadlineTimer deadline)
{
    for (;;) {
        // One read can bring several messages, so those already buffered are returned first, even
        // after the deadline.
        if (deframer.next(message))
            return true;
        if (!usable() || deadline.hasExpired())
            return false;
        if (device->bytesAvailable() == 0 && !device->waitForReadyRead(int(qMax<qint64>(0, deadline.remainingTime()))))
            return false;
        deframer.push(device->readAll());
        pushPendingLive();
    }
}

} // namespace orvelan
