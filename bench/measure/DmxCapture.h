// A receiver that keeps every ArtDmx packet, or every sACN data packet of the groups it joins, with the kernel's own
// receive time (Linux SO_TIMESTAMPNS), so that what is measured is when a packet reached the receiver, not when a busy
// program got round to reading it.
#pragma once

#include "Measure.h"

#include <QHostAddress>
#include <QMutex>
#include <QThread>

#include <atomic>
#include <memory>

namespace orvelan::bench {

class DmxCapture
{
public:
    DmxCapture() = default;
    ~DmxCapture();
    DmxCapture(const DmxCapture&) = delete;
    DmxCapture& operator=(const DmxCapture&) = delete;

    // Art-Net: binds (sharing the port with other receivers) and starts reading on a thread of its own.
    bool start(const QHostAddress& address, quint16 port, QString* error);
    // sACN: binds E1.31's port on every address (sharing it), joins each universe's multicast group on the network
    // interface that has the address through, and reads on a thread of its own. An Arrival's portAddress is then the
    // sACN universe, and its sequence is 0 (sACN numbers from 0, so its sequence cannot say "not numbered").
    bool startSacn(const QHostAddress& through, const QList<quint16>& universes, QString* error);
    void stop();
    quint16 port() const { return boundPort; }

    // What arrived since the last call, oldest first.
    QVector<Arrival> take();

private:
    bool open(const QHostAddress& address, quint16 port, QString* error);
    void startReading();
    void read();

    int socket = -1;
    bool sacn = false;
    quint16 boundPort = 0;
    std::atomic<bool> running{false};
    std::unique_ptr<QThread> reader;
    QMutex lock;
    QVector<Arrival> arrivals;
};

// Now, on the clock the kernel stamps packets with: the sender's side of every latency.
qint64 realtimeNs();
// Now, on the clock an interface paces its line by (CLOCK_MONOTONIC).
qint64 monotonicNs();

} // namespace orvelan::bench
