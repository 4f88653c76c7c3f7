// An Art-Net receiver that keeps every ArtDmx packet with the kernel's own receive time (Linux SO_TIMESTAMPNS), so
// that what is measured is when a packet reached the receiver, not when a busy program got round to reading it.
#pragma once

#include "Measure.h"

#include <QHostAddress>
#include <QMutex>
#include <QThread>

#include <atomic>
#include <memory>

namespace orvelan::bench {

class ArtDmxCapture
{
public:
    ArtDmxCapture() = default;
    ~ArtDmxCapture();
    ArtDmxCapture(const ArtDmxCapture&) = delete;
    ArtDmxCapture& operator=(const ArtDmxCapture&) = delete;

    // Binds (sharing the port with other receivers) and starts reading on a thread of its own.
    bool start(const QHostAddress& address, quint16 port, QString* error);
    void stop();
    quint16 port() const { return boundPort; }

    // What arrived since the last call, oldest first.
    QVector<Arrival> take();

private:
    void read();

    int socket = -1;
    quint16 boundPort = 0;
    std::atomic<bool> running{false};
    std::unique_ptr<QThread> reader;
    QMutex lock;
    QVector<Arrival> arrivals;
};

// Now, on the clock the kernel stamps packets with: the sender's side of every latency.
qint64 realtimeNs();

} // namespace orvelan::bench
