// sACN output: each of the interface's universes as an sACN universe, multicast to its group or unicast to one host.
#pragma once

#include "DmxOutput.h"
#include "Sacn.h"
#include "UdpSender.h"

#include <QHostAddress>
#include <QObject>

#include <array>

class QTimer;

namespace orvelan {

class SacnOutput : public QObject, public DmxOutput
{
    Q_OBJECT

public:
    // universes: the sACN universe of interface universe 0 and 1 (0: not sent). unicast: null for multicast, which
    // leaves through the network interface holding via (else by the default route).
    SacnOutput(const QByteArray& cid, const QString& sourceName, quint8 priority, std::array<quint16, 2> universes,
               const QHostAddress& unicast, quint16 unicastPort, const QHostAddress& via, QObject* parent = nullptr);
    // Tells receivers the stream has ended, as the standard asks, so that they do not wait out their timeout.
    ~SacnOutput() override;

    void send(int universe, const UniverseLevels& levels) override;
    QString destination() const override;
    bool sendsFromAnyThread() const override { return true; }
    // A universe that stops going out is ended as at the stop; universe discovery lists those that go out.
    void sentUniversesChanged(const std::array<bool, 2>& sent) override;

private:
    void sendPacket(int universe, const quint8* levels, quint8 options);
    void terminateStream(int universe);
    // Tells consoles which universes this source sends (E1.31 universe discovery).
    void announceUniverses();
    void write(const char* packet, int size, const QHostAddress& to, quint16 port);

    UdpSender socket;
    QTimer* discoveryTimer;
    QByteArray cid;
    QString sourceName;
    quint8 priority;
    std::array<quint16, 2> universes;
    std::array<bool, 2> universesSent{};
    // By universe: the last packet sent, whose other fields stay as they are from one packet to the next.
    // (In plain arrays: GCC 12 at -O3 takes a QByteArray's data() for its empty shared block and refuses writes.)
    std::array<std::array<char, sacn::packetSize>, 2> packets{};
    std::array<bool, 2> packetBuilt{};
    QHostAddress unicast;
    quint16 unicastPort;
    QString leavesThrough;
};

} // namespace orvelan
