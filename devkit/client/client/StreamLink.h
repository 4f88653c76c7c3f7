// A link over a byte stream: a serial port to a real interface, or a local socket to a virtual one.
#pragma once

#include "Link.h"
#include "protocol/StreamDeframer.h"

#include <QByteArray>

#include <memory>

class QIODevice;

namespace orvelan {

class StreamLink : public Link
{
public:
    // Takes an open device (QSerialPort or QLocalSocket).
    explicit StreamLink(std::unique_ptr<QIODevice> device, int writeTimeoutMs = 100);
    ~StreamLink() override;

    bool send(const QByteArray& message) override;
    void sendLive(const QByteArray& message) override;
    bool receive(protocol::Message& message, QDeadlineTimer deadline) override;

    const protocol::StreamDeframer::Counters& counters() const { return deframer.counters(); }
    // Frames replaced before they could be written.
    quint64 liveFramesReplaced() const { return replaced; }

private:
    bool usable() const;
    void pushPendingLive();

    std::unique_ptr<QIODevice> device;
    protocol::StreamDeframer deframer;
    QByteArray pendingLive;
    quint64 replaced = 0;
    bool pushing = false;
    int writeTimeoutMs;
};

} // namespace orvelan
