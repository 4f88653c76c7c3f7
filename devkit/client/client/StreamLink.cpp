// Qt's write buffer holds at most one live frame: a newer one waits here and replaces an older one.
#include "StreamLink.h"

#include <QIODevice>
#include <QLocalSocket>

namespace orvelan {

StreamLink::StreamLink(std::unique_ptr<QIODevice> openDevice, int writeTimeout)
    : device(std::move(openDevice))
    , writeTimeoutMs(writeTimeout)
{
    // A frame left waiting goes as soon as the device has taken what was before it, not only with the next call:
    // the last frame of a burst, or one a busy moment held back, must not wait for (or be lost to) another.
    QObject::connect(device.get(), &QIODevice::bytesWritten, device.get(), [this] { pushPendingLive(); });
}

StreamLink::~StreamLink() = default;

bool StreamLink::usable() const
{
    if (!device || !device->isOpen())
        return false;
    if (auto* socket = qobject_cast<QLocalSocket*>(device.get()))
        return socket->state() == QLocalSocket::ConnectedState;
    return true;
}

void StreamLink::pushPendingLive()
{
    // Writing can report bytes written at once, which calls this again: one pass at a time.
    if (pushing || pendingLive.isEmpty() || !usable())
        return;
    pushing = true;
    device->waitForBytesWritten(0);
    if (device->bytesToWrite() == 0) {
        device->write(pendingLive);
        pendingLive.clear();
        device->waitForBytesWritten(0);
    }
    pushing = false;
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
