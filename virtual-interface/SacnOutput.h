// sACN output: each of the interface's universes as an sACN universe, multicast to its group or unicast to one host.
#pragma once

#include "DmxOutput.h"

#include <QHostAddress>
#include <QObject>

#include <array>

class QTimer;
class QUdpSocket;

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

private:
    void sendPacket(int universe, const QByteArray& levels, quint8 options);
    // Tells consoles which universes this source sends (E1.31 universe discovery).
    void announceUniverses();
    void write(const QByteArray& packet, const QHostAddress& to, quint16 port);

    QUdpSocket* socket;
    QTimer* discoveryTimer;
    QByteArray cid;
    QString sourceName;
    quint8 priority;
    std::array<quint16, 2> universes;
    std::array<quint8, 2> sequence{};
    std::array<bool, 2> sent{};
    std::array<QByteArray, 2> lastLevels;
    QHostAddress unicast;
    quint16 unicastPort;
    QString leavesThrough;
    bool sendFailureTold = false;
};

} // namespace orvelan
