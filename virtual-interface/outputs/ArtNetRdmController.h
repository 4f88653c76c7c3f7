// The RDM controller of a universe that goes out as Art-Net: the nodes' tables of devices for its port-address, and
// GET and SET carried to the node that reported the responder.
#pragma once

#include "core/RdmController.h"
#include "core/RdmOutcome.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QObject>

#include <functional>
#include <map>
#include <set>

class QTimer;
class QUdpSocket;

namespace orvelan {

namespace artnet {
struct TodData;
}

// How long it listens; handed in so that a test can go faster than a real rig.
struct ArtNetRdmTiming
{
    int todWindowMs = 4000;       // a discovery listens this long for the nodes' tables (OLA's Art-Net waits 4 s)
    int todSettleMs = 300;        // an incremental one ends this long after every table it heard is whole
    int todRequestEveryMs = 1000; // asks again while no table, or only part of one, came
    int rdmAttemptMs = 900;       // one ArtRdm's wait; a GET is sent twice at most, a SET once
};

class ArtNetRdmController : public QObject, public RdmController
{
    Q_OBJECT

public:
    // node: where the table requests go (the node, or a broadcast address); requests go to the node that reported
    // the responder. local: the address the nodes answer to, on Art-Net's port (localPort); it is taken only while
    // an operation runs, so that the rest of the time that port is free for this machine's other Art-Net programs.
    ArtNetRdmController(const QHostAddress& node, quint16 portAddress, const QHostAddress& local,
                        quint16 localPort, const ArtNetRdmTiming& timing = {}, QObject* parent = nullptr);
    ~ArtNetRdmController() override;

    // Broadcast addresses where the nodes' tables may come too (OLA's nodes broadcast their ArtTodData on their
    // network), heard beside every other Art-Net program there while an operation runs.
    void hearBroadcastsOn(const QList<QHostAddress>& addresses) { broadcasts = addresses; }

    void discover(RdmDiscovery mode, DiscoveryDone done) override;
    void send(const RdmRequest& request, RequestDone done) override;
    QVector<RdmUid> knownResponders() const override { return known; }
    QString describe() const override;

    // The controller's own UID in its requests: one of ESTA's prototyping range.
    static constexpr RdmUid controllerUid{0x7ff0, 0x4f524300u};

private:
    struct NodeTable
    {
        quint16 total = 0;
        std::map<quint8, QVector<RdmUid>> blocks;
        std::set<RdmUid> uids() const;
        bool whole() const { return int(uids().size()) >= int(total); }
    };
    enum class Doing { Nothing, Discovery, Request };

    bool open(QString& problem);
    void close();
    void readDatagrams(QUdpSocket* from);
    void takeTable(const artnet::TodData& tod, const QHostAddress& from);
    void takeResponse(const QByteArray& rdm);
    void tick();
    void discoveryTick();
    void requestTick();
    void sendToNode(const QByteArray& packet, const QHostAddress& to);
    void sendAttempt();
    void finishDiscovery(RdmDiscoveryOutcome outcome);
    void finishRequest(RdmOutcome outcome);
    bool refuseWhileBusy(const std::function<void()>& answerBusy);

    QHostAddress node;
    quint16 portAddress;
    QHostAddress local;
    quint16 localPort;
    ArtNetRdmTiming timing;
    QList<QHostAddress> broadcasts;
    QUdpSocket* socket = nullptr;
    QList<QUdpSocket*> broadcastSockets;
    QTimer* ticker;
    QElapsedTimer clock;
    Doing doing = Doing::Nothing;

    // Discovery under way.
    RdmDiscovery mode = RdmDiscovery::Full;
    DiscoveryDone discoveryDone;
    QMap<quint32, NodeTable> tables; // by the node's IPv4 address
    qint64 lastTableMs = 0;
    qint64 nextTableRequestMs = 0;

    // Request under way.
    RdmRequest request;
    RequestDone requestDone;
    QHostAddress requestNode;
    quint8 transaction = 0;
    int attempts = 0;
    qint64 attemptEndsMs = 0;
    AckOverflowJoin overflow;
    QString badResponse;

    QVector<RdmUid> known;
    QMap<RdmUid, quint32> nodeOf; // which node reported each responder
};

// For the interface's start: a controller for each of its universes (universe u as port-address u, as its ArtDmx
// goes), toward target, hearing the nodes on listen's address (every address when listen is null or the wildcard) and
// on broadcasts (those where the interface hears polls); a child of parent, handed to offer with the interface's
// universe.
void offerArtNetRdmControllers(int universes, const QHostAddress& target, const QHostAddress& listen,
                               const QList<QHostAddress>& broadcasts, QObject* parent,
                               const std::function<void(int universe, RdmController* controller)>& offer);

} // namespace orvelan
