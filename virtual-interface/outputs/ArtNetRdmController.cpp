// RDM over Art-Net 4: discovery is what the nodes keep (their tables of devices, asked for with ArtTodRequest, made
// afresh with ArtTodControl's flush); a GET or SET goes whole in an ArtRdm to the node that reported the responder,
// and the node's ArtRdm brings the response back. Anything that is not the answer asked for is ignored, and each
// operation ends by its deadline whatever comes.
#include "ArtNetRdmController.h"

#include "ArtNet.h"
#include "ArtNetRdm.h"

#include "protocol/Rdm.h"

#include <QMetaObject>
#include <QNetworkDatagram>
#include <QTimer>
#include <QUdpSocket>

#include <algorithm>
#include <utility>

namespace orvelan {

namespace {

// Often enough for the timings a test hands in; a discovery or request is a few dozen ticks.
constexpr int tickMs = 20;
// E1.20: a response's command class is its request's plus one (GET 0x20, GET_COMMAND_RESPONSE 0x21).
constexpr quint8 responseClassOf(quint8 commandClass) { return quint8(commandClass + 1); }

} // namespace

std::set<RdmUid> ArtNetRdmController::NodeTable::uids() const
{
    std::set<RdmUid> all;
    for (const auto& block : blocks)
        all.insert(block.second.begin(), block.second.end());
    return all;
}

ArtNetRdmController::ArtNetRdmController(const QHostAddress& node, quint16 portAddress, const QHostAddress& local,
                                         quint16 localPort, const ArtNetRdmTiming& timing, QObject* parent)
    : QObject(parent)
    , node(node)
    , portAddress(portAddress)
    , local(local)
    , localPort(localPort)
    , timing(timing)
    , ticker(new QTimer(this))
{
    ticker->setInterval(tickMs);
    connect(ticker, &QTimer::timeout, this, &ArtNetRdmController::tick);
}

ArtNetRdmController::~ArtNetRdmController() = default;

QString ArtNetRdmController::describe() const
{
    return QStringLiteral("Art-Net port-address %1 via %2").arg(portAddress).arg(node.toString());
}

bool ArtNetRdmController::open(QString& problem)
{
    socket = new QUdpSocket(this);
    if (!socket->bind(local, localPort)) {
        problem = QStringLiteral("Art-Net RDM: cannot take %1:%2 for the nodes' answers (%3)")
                      .arg(local.toString())
                      .arg(localPort)
                      .arg(socket->errorString());
        close();
        return false;
    }
    connect(socket, &QUdpSocket::readyRead, this, [this, opened = socket] { readDatagrams(opened); });
    // Shared, as every Art-Net program binds them: a broadcast reaches all. One that cannot be had is heard without.
    for (const QHostAddress& broadcast : broadcasts) {
        auto* heard = new QUdpSocket(this);
        if (!heard->bind(broadcast, localPort, QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint)) {
            delete heard;
            continue;
        }
        connect(heard, &QUdpSocket::readyRead, this, [this, heard] { readDatagrams(heard); });
        broadcastSockets.append(heard);
    }
    clock.start();
    ticker->start();
    return true;
}

void ArtNetRdmController::close()
{
    ticker->stop();
    for (QUdpSocket* open : broadcastSockets + QList<QUdpSocket*>{socket}) {
        if (open) {
            open->close();
            open->deleteLater();
        }
    }
    broadcastSockets.clear();
    socket = nullptr;
    doing = Doing::Nothing;
}

bool ArtNetRdmController::refuseWhileBusy(const std::function<void()>& answerBusy)
{
    if (doing == Doing::Nothing)
        return false;
    QMetaObject::invokeMethod(this, answerBusy, Qt::QueuedConnection);
    return true;
}

void ArtNetRdmController::sendToNode(const QByteArray& packet, const QHostAddress& to)
{
    if (socket)
        socket->writeDatagram(packet, to, artnet::port);
}

void ArtNetRdmController::discover(RdmDiscovery discoveryMode, DiscoveryDone done)
{
    if (refuseWhileBusy([done] {
            RdmDiscoveryOutcome busy;
            busy.status = RdmDiscoveryOutcome::Busy;
            done(busy);
        }))
        return;
    doing = Doing::Discovery;
    discoveryDone = std::move(done);
    mode = discoveryMode;
    tables.clear();
    QString problem;
    if (!open(problem)) {
        RdmDiscoveryOutcome outcome;
        outcome.status = RdmDiscoveryOutcome::NotAvailable;
        outcome.detail = problem;
        QMetaObject::invokeMethod(this, [this, outcome] { finishDiscovery(outcome); }, Qt::QueuedConnection);
        doing = Doing::Discovery; // until the answer goes: a call meanwhile is busy
        return;
    }
    if (mode == RdmDiscovery::Full)
        sendToNode(artnet::todControlPacket(portAddress), node);
    sendToNode(artnet::todRequestPacket(portAddress), node);
    lastTableMs = 0;
    nextTableRequestMs = timing.todRequestEveryMs;
}

void ArtNetRdmController::send(const RdmRequest& sent, RequestDone done)
{
    if (refuseWhileBusy([done] {
            RdmOutcome busy;
            busy.status = RdmOutcome::Busy;
            done(busy);
        }))
        return;
    doing = Doing::Request;
    requestDone = std::move(done);
    request = sent;
    attempts = 0;
    overflow = {};
    badResponse.clear();
    QString problem;
    if (!open(problem)) {
        RdmOutcome outcome;
        outcome.status = RdmOutcome::NotAvailable;
        outcome.detail = problem;
        QMetaObject::invokeMethod(this, [this, outcome] { finishRequest(outcome); }, Qt::QueuedConnection);
        doing = Doing::Request;
        return;
    }
    const auto reporter = nodeOf.find(request.destination);
    requestNode = reporter != nodeOf.end() ? QHostAddress(reporter.value()) : node;
    sendAttempt();
    if (request.destination.isBroadcast()) {
        // Nobody answers a broadcast: it is done once it is out.
        QMetaObject::invokeMethod(this, [this] {
            RdmOutcome outcome;
            outcome.status = RdmOutcome::Ack;
            finishRequest(outcome);
        }, Qt::QueuedConnection);
    }
}

void ArtNetRdmController::sendAttempt()
{
    rdm::Packet packet;
    packet.destination = request.destination;
    packet.source = controllerUid;
    packet.transaction = ++transaction;
    packet.portOrResponseType = 1;
    packet.subDevice = request.subDevice;
    packet.commandClass = request.commandClass;
    packet.parameter = request.parameter;
    packet.data = request.data;
    // Art-Net carries the packet without its start code.
    sendToNode(artnet::rdmPacket(portAddress, rdm::encodePacket(packet).mid(1)), requestNode);
    ++attempts;
    attemptEndsMs = clock.elapsed() + timing.rdmAttemptMs;
}

void ArtNetRdmController::readDatagrams(QUdpSocket* from)
{
    // A bounded number per wake: a flood cannot hold the event loop, and what is left wakes it again.
    for (int k = 0; k < 256 && doing != Doing::Nothing && from->hasPendingDatagrams(); ++k) {
        const QNetworkDatagram datagram = from->receiveDatagram(1500);
        const QByteArray bytes = datagram.data();
        artnet::TodData tod;
        quint16 address = 0;
        QByteArray rdm;
        if (doing == Doing::Discovery && artnet::parseTodData(bytes, tod) && tod.portAddress == portAddress)
            takeTable(tod, datagram.senderAddress());
        else if (doing == Doing::Request && artnet::parseRdm(bytes, address, rdm) && address == portAddress)
            takeResponse(rdm);
    }
}

// A block of a node's table. Block 0 with another total than before is a new table (after a flush, a node may give
// its old one first, then the one it found).
void ArtNetRdmController::takeTable(const artnet::TodData& tod, const QHostAddress& from)
{
    bool isIpv4 = false;
    const quint32 ip = from.toIPv4Address(&isIpv4);
    if (!isIpv4)
        return;
    NodeTable& table = tables[ip];
    if (tod.blockCount == 0 && (tod.uidTotal != table.total || table.whole()))
        table.blocks.clear();
    table.total = tod.uidTotal;
    table.blocks[tod.blockCount] = tod.uids;
    lastTableMs = clock.elapsed();
}

void ArtNetRdmController::takeResponse(const QByteArray& bytes)
{
    rdm::Packet response;
    const rdm::DecodeResult decoded = rdm::decodePacket(char(rdm::startCode) + bytes, response);
    if (decoded != rdm::DecodeResult::Ok) {
        badResponse = decoded == rdm::DecodeResult::BadChecksum ? QStringLiteral("a response with a wrong checksum")
                                                                : QStringLiteral("a response that is not a whole RDM packet");
        return;
    }
    // Requests (another controller's, or ours echoed) and responses to other controllers are none of this one's.
    if (response.commandClass == rdm::GetCommand || response.commandClass == rdm::SetCommand
        || response.destination != controllerUid)
        return;
    if (response.source != request.destination || response.transaction != transaction
        || response.commandClass != responseClassOf(request.commandClass) || response.parameter != request.parameter) {
        badResponse = QStringLiteral("a response from %1 that does not answer the request (transaction %2, class 0x%3, "
                                     "parameter 0x%4)")
                          .arg(rdm::uidText(response.source))
                          .arg(response.transaction)
                          .arg(response.commandClass, 2, 16, QLatin1Char('0'))
                          .arg(response.parameter, 4, 16, QLatin1Char('0'));
        return;
    }
    const std::optional<RdmOutcome> outcome = overflow.take(response);
    if (!outcome) {
        // The rest comes to the same request asked again; it does not count as a retry.
        --attempts;
        sendAttempt();
        return;
    }
    finishRequest(*outcome);
}

void ArtNetRdmController::tick()
{
    if (doing == Doing::Discovery)
        discoveryTick();
    else if (doing == Doing::Request)
        requestTick();
}

void ArtNetRdmController::discoveryTick()
{
    const qint64 now = clock.elapsed();
    const bool heard = !tables.isEmpty();
    const bool allWhole = heard && std::all_of(tables.cbegin(), tables.cend(), [](const NodeTable& t) { return t.whole(); });
    const qint64 window = std::min<qint64>(timing.todWindowMs, discoveryDeadlineMs);
    // After a flush the nodes discover afresh and send their tables when they have them: the whole window is theirs.
    const bool settled = mode == RdmDiscovery::Incremental && allWhole && now - lastTableMs >= timing.todSettleMs;
    if (now < window && !settled) {
        if (!allWhole && now >= nextTableRequestMs) {
            sendToNode(artnet::todRequestPacket(portAddress), node);
            nextTableRequestMs += timing.todRequestEveryMs;
        }
        return;
    }
    RdmDiscoveryOutcome outcome;
    std::set<RdmUid> found;
    QMap<RdmUid, quint32> reporters;
    for (auto table = tables.cbegin(); table != tables.cend(); ++table) {
        for (const RdmUid& uid : table->uids()) {
            found.insert(uid);
            reporters.insert(uid, table.key());
        }
    }
    for (const RdmUid& uid : found) {
        if (outcome.uids.size() == maxResponders) {
            outcome.status = RdmDiscoveryOutcome::TooMany;
            break;
        }
        outcome.uids.append(uid);
    }
    if (!heard) {
        outcome.status = RdmDiscoveryOutcome::GaveUp;
        outcome.detail = QStringLiteral("no Art-Net node answered for port-address %1").arg(portAddress);
    } else if (!allWhole) {
        outcome.status = RdmDiscoveryOutcome::GaveUp;
        outcome.detail = QStringLiteral("a node's table of devices came incomplete");
    } else {
        nodeOf = reporters;
    }
    finishDiscovery(outcome);
}

void ArtNetRdmController::requestTick()
{
    const qint64 now = clock.elapsed();
    if (now < attemptEndsMs && now < requestDeadlineMs)
        return;
    const bool retry = request.commandClass == rdm::GetCommand && attempts < 2
                       && now + timing.rdmAttemptMs <= requestDeadlineMs;
    if (retry) {
        sendAttempt();
        return;
    }
    RdmOutcome outcome;
    if (!badResponse.isEmpty()) {
        outcome.status = RdmOutcome::BadResponse;
        outcome.detail = badResponse;
    } else {
        outcome.status = known.contains(request.destination) ? RdmOutcome::NoResponse : RdmOutcome::UnknownUid;
    }
    finishRequest(outcome);
}

void ArtNetRdmController::finishDiscovery(RdmDiscoveryOutcome outcome)
{
    if (doing != Doing::Discovery || !discoveryDone)
        return;
    close();
    if (outcome.status == RdmDiscoveryOutcome::Complete || outcome.status == RdmDiscoveryOutcome::TooMany)
        known = outcome.uids;
    std::exchange(discoveryDone, nullptr)(outcome);
}

void ArtNetRdmController::finishRequest(RdmOutcome outcome)
{
    if (doing != Doing::Request || !requestDone)
        return;
    close();
    std::exchange(requestDone, nullptr)(outcome);
}

void offerArtNetRdmControllers(int universes, const QHostAddress& target, const QHostAddress& listen,
                               const QList<QHostAddress>& broadcasts, QObject* parent,
                               const std::function<void(int universe, RdmController* controller)>& offer)
{
    const bool anywhere = listen.isNull() || listen == QHostAddress::Any || listen == QHostAddress::AnyIPv4;
    const QHostAddress local = anywhere ? QHostAddress(QHostAddress::AnyIPv4) : listen;
    for (int universe = 0; universe < universes; ++universe) {
        auto* controller = new ArtNetRdmController(target, quint16(universe), local, artnet::port, {}, parent);
        // On every address, broadcasts come to its one socket already.
        if (!anywhere)
            controller->hearBroadcastsOn(broadcasts);
        offer(universe, controller);
    }
}

} // namespace orvelan
