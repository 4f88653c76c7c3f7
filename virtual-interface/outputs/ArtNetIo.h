// The sockets of the virtual interface's Art-Net output and DMX input; the packets themselves are ArtNet.h's.
#pragma once

#include "ArtNet.h"
#include "DmxOutput.h"
#include "LocalNetworks.h"
#include "ReplyBudget.h"
#include "UdpSender.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QList>
#include <QObject>

#include <array>
#include <functional>

class QUdpSocket;

namespace orvelan {


class ArtNetOutput : public QObject, public DmxOutput
{
    Q_OBJECT

public:
    // node: what it answers to an ArtPoll broadcast on the networks of listen, so that consoles and OLA list it.
    // Polls are heard only on broadcast addresses: a socket on the unicast address or the wildcard would take the
    // ArtDmx that this machine's other Art-Net programs (olad, a console) are sent. On one listen address, its
    // packets and replies leave from that address, so that interfaces on one machine are distinct nodes.
    ArtNetOutput(const QHostAddress& address, quint16 port, const artnet::NodeInfo& node, const QHostAddress& listen,
                 const QList<LocalNetwork>& networks, QObject* parent = nullptr);

    // Universe 0 or 1 of the interface as port-address 0 or 1.
    void send(int universe, const UniverseLevels& levels) override;
    QString destination() const override;
    bool sendsFromAnyThread() const override { return true; }
    void sentUniversesChanged(const std::array<bool, 2>& sent) override { node.universesSent = sent; }

    // Empty, or why its packets cannot leave from the listen address for the target.
    QString problem() const { return setupProblem; }

    QHostAddress address() const { return target; }
    quint16 port() const { return targetPort; }
    // The broadcast addresses where it hears polls.
    QList<QHostAddress> pollAddresses() const;

    // Answers to polls, per second: to one poller, and in all.
    static constexpr int repliesPerPoller = 3;
    static constexpr int repliesInAll = 20;
    static constexpr int pollersRemembered = 64;

private:
    void answerPolls(QUdpSocket* pollSocket);

    // The universes' packets, to the one target; and answers to polls, each to its poller.
    UdpSender output;
    UdpSender replySender;
    QList<QUdpSocket*> pollSockets;
    QList<LocalNetwork> networks;
    ReplyBudget replies{repliesPerPoller, repliesInAll, pollersRemembered};
    QElapsedTimer clock;
    artnet::NodeInfo node;
    QHostAddress target;
    quint16 targetPort;
    QString setupProblem;
    // By universe: the last packet sent, whose header stays as it is from one send to the next. (In plain arrays:
    // GCC 12 at -O3 takes a QByteArray's data() for its empty shared block and refuses writes.)
    std::array<std::array<char, artnet::headerSize + lxUniverseSize>, 2> packets{};
    std::array<bool, 2> packetBuilt{};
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
