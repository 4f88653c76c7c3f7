// The sockets of the virtual interface's Art-Net output and DMX input; the packets themselves are ArtNet.h's.
#pragma once

#include "ArtNet.h"
#include "DmxOutput.h"

#include <QHostAddress>
#include <QObject>

#include <array>
#include <functional>
#include <map>

class QUdpSocket;

namespace orvelan {


class ArtNetOutput : public QObject, public DmxOutput
{
    Q_OBJECT

public:
    // node: what it answers to an ArtPoll heard on the Art-Net port of listen, so that consoles and OLA list it.
    ArtNetOutput(const QHostAddress& address, quint16 port, const artnet::NodeInfo& node, const QHostAddress& listen,
                 QObject* parent = nullptr);

    // Universe 0 or 1 of the interface as port-address 0 or 1.
    void send(int universe, const UniverseLevels& levels) override;
    QString destination() const override;

    QHostAddress address() const { return target; }
    quint16 port() const { return targetPort; }

private:
    void answerPolls();

    QUdpSocket* socket;
    QUdpSocket* pollSocket;
    artnet::NodeInfo node;
    QHostAddress target;
    quint16 targetPort;
    std::map<int, quint8> sequences; // by universe
};

// Takes ArtDmx for one port-address and hands on its levels, zero-filled to a whole universe.
class ArtNetInput : public QObject
{
    Q_OBJECT

public:
    ArtNetInput(quint16 portAddress, std::function<void(const UniverseLevels&)> onLevels, QObject* parent = nullptr);

    bool listen(const QHostAddress& address, quint16 port);

private:
    void readPackets();

    QUdpSocket* socket;
    quint16 wanted;
    std::function<void(const UniverseLevels&)> onLevels;
};

} // namespace orvelan
