// RDM through olad: OLA's client on its own thread, each answer posted back to the interface's event loop, and a
// deadline on the event loop's side that holds whatever olad does (not running, hung, gone in the middle).
#include "OlaRdmController.h"

#include "core/RdmOutcome.h"

#include <QMetaObject>
#include <QTimer>

#include <ola/Callback.h>
#include <ola/Logging.h>
#include <ola/client/OlaClient.h>
#include <ola/io/SelectServer.h>
#include <ola/network/IPV4Address.h>
#include <ola/network/SocketAddress.h>
#include <ola/network/TCPSocket.h>
#include <ola/rdm/RDMCommand.h>
#include <ola/rdm/RDMHelper.h>
#include <ola/rdm/UID.h>
#include <ola/rdm/UIDSet.h>

#include <algorithm>
#include <functional>
#include <thread>
#include <utility>

namespace orvelan {

namespace {

// OLA's callbacks are classes; these carry a std::function instead.
template <typename Base, typename... Args>
class FunctionCallback : public Base
{
public:
    explicit FunctionCallback(std::function<void(Args...)> function) : function(std::move(function)) {}

private:
    void DoRun(Args... args) override { function(args...); }
    std::function<void(Args...)> function;
};

using Task = FunctionCallback<ola::SingleUseCallback0<void>>;
using DiscoveryTask = FunctionCallback<ola::client::DiscoveryCallback, const ola::client::Result&, const ola::rdm::UIDSet&>;
using RdmTask = FunctionCallback<ola::client::RDMCallback, const ola::client::Result&, const ola::client::RDMMetadata&,
                                 const ola::rdm::RDMResponse*>;

ola::rdm::UID toOla(const RdmUid& uid) { return ola::rdm::UID(uid.manufacturer, uid.device); }
RdmUid fromOla(const ola::rdm::UID& uid) { return RdmUid{uid.ManufacturerId(), uid.DeviceId()}; }

QString notReached() { return QStringLiteral("olad is not running (or not taking clients) on this machine"); }

// What olad's answer to a GET or SET means on the wire. Runs on the worker thread; touches nothing shared.
RdmOutcome outcomeOf(const ola::client::Result& result, const ola::client::RDMMetadata& metadata,
                     const ola::rdm::RDMResponse* response)
{
    RdmOutcome outcome;
    if (!result.Success()) {
        // olad refused the request itself: no such universe, or none of its ports carries RDM.
        outcome.status = RdmOutcome::NotAvailable;
        outcome.detail = QStringLiteral("olad: ") + QString::fromStdString(result.Error());
        return outcome;
    }
    switch (metadata.response_code) {
    case ola::rdm::RDM_COMPLETED_OK:
        break;
    case ola::rdm::RDM_WAS_BROADCAST:
        outcome.status = RdmOutcome::Ack; // a broadcast is never answered
        return outcome;
    case ola::rdm::RDM_TIMEOUT:
    case ola::rdm::RDM_FAILED_TO_SEND:
        outcome.status = RdmOutcome::NoResponse;
        outcome.detail = QStringLiteral("olad: ") + QString::fromStdString(ola::rdm::StatusCodeToString(metadata.response_code));
        return outcome;
    case ola::rdm::RDM_UNKNOWN_UID:
        outcome.status = RdmOutcome::UnknownUid;
        return outcome;
    case ola::rdm::RDM_PLUGIN_DISCOVERY_NOT_SUPPORTED:
        outcome.status = RdmOutcome::NotAvailable;
        outcome.detail = QStringLiteral("olad: the universe's device does not carry RDM");
        return outcome;
    default:
        outcome.status = RdmOutcome::BadResponse;
        outcome.detail = QStringLiteral("olad: ") + QString::fromStdString(ola::rdm::StatusCodeToString(metadata.response_code));
        return outcome;
    }
    if (!response) {
        outcome.status = RdmOutcome::BadResponse;
        outcome.detail = QStringLiteral("olad: completed without a response");
        return outcome;
    }
    // olad asks for ACK_OVERFLOW's parts itself and hands over the whole response.
    const auto* data = reinterpret_cast<const char*>(response->ParamData());
    outcome = outcomeOfResponse(quint8(response->CommandClass()), response->ParamId(), response->ResponseType(),
                                QByteArray(data, int(response->ParamDataSize())));
    if (outcome.status == RdmOutcome::BadResponse)
        outcome.detail.prepend(QStringLiteral("olad: "));
    return outcome;
}

} // namespace

// Owns OLA's client and the thread its SelectServer runs on. Everything but post() runs on that thread.
class OlaRdmWorker
{
public:
    explicit OlaRdmWorker(quint16 rpcPort) : rpcPort(rpcPort), thread([this] { run(); }) {}

    ~OlaRdmWorker()
    {
        // Terminate() is lost when the loop has not started yet; a task in its queue is not.
        post([this] { server.Terminate(); });
        thread.join();
    }

    void post(std::function<void()> work) { server.Execute(new Task(std::move(work))); }

    // The client connected to olad, connecting first when it is not; null when olad is not there. Connecting to
    // loopback is answered at once, refused or taken, so this never blocks the loop for long.
    ola::client::OlaClient* connected()
    {
        if (client)
            return client.get();
        socket.reset(ola::network::TCPSocket::Connect(
            ola::network::IPV4SocketAddress(ola::network::IPV4Address::Loopback(), rpcPort)));
        if (!socket)
            return nullptr;
        socket->SetNoDelay();
        client = std::make_unique<ola::client::OlaClient>(socket.get());
        if (!server.AddReadDescriptor(socket.get()) || !client->Setup()) {
            drop();
            return nullptr;
        }
        // Called from inside the loop's handling of the socket: drop it once that is over. OLA deletes the handler
        // when it runs and never otherwise, so an unused one is this side's to delete.
        closeHandler = new Task([this] {
            closeHandler = nullptr;
            post([this] { drop(); });
        });
        client->SetCloseHandler(closeHandler);
        return client.get();
    }

    // Forgets the connection (olad went away, or hung past a deadline): the next request connects again.
    void drop()
    {
        if (socket)
            server.RemoveReadDescriptor(socket.get());
        client.reset();
        socket.reset();
        delete closeHandler;
        closeHandler = nullptr;
    }

private:
    void run()
    {
        server.Run();
        drop();
    }

    quint16 rpcPort;
    ola::io::SelectServer server;
    std::unique_ptr<ola::network::TCPSocket> socket;
    std::unique_ptr<ola::client::OlaClient> client;
    Task* closeHandler = nullptr; // the client's, until OLA runs it
    std::thread thread; // last: it starts once the rest is built
};

OlaRdmController::OlaRdmController(int olaUniverse, quint16 rpcPort, QObject* parent)
    : QObject(parent)
    , universe(olaUniverse)
    , deadline(new QTimer(this))
{
    // OLA's own logging would print a line for every failed connection attempt.
    ola::InitLogging(ola::OLA_LOG_NONE, ola::OLA_LOG_STDERR);
    worker = std::make_unique<OlaRdmWorker>(rpcPort);
    deadline->setSingleShot(true);
    connect(deadline, &QTimer::timeout, this, &OlaRdmController::expire);
}

OlaRdmController::~OlaRdmController()
{
    // Joins the worker before anything it could post to is gone; what it posted already dies with this object.
    worker.reset();
}

QString OlaRdmController::describe() const
{
    return QStringLiteral("OLA universe %1").arg(universe);
}

// A second operation while one is under way is answered Busy, later, as every answer is.
bool OlaRdmController::refuseWhileBusy(const std::function<void()>& answerBusy)
{
    if (current == 0)
        return false;
    QMetaObject::invokeMethod(this, answerBusy, Qt::QueuedConnection);
    return true;
}

void OlaRdmController::discover(RdmDiscovery mode, DiscoveryDone done)
{
    if (refuseWhileBusy([done] {
            RdmDiscoveryOutcome busy;
            busy.status = RdmDiscoveryOutcome::Busy;
            done(busy);
        }))
        return;
    const quint64 operation = current = ++lastOperation;
    discoveryDone = std::move(done);
    deadline->start(int(discoveryDeadlineMs));
    const auto type = mode == RdmDiscovery::Full ? ola::client::DISCOVERY_FULL : ola::client::DISCOVERY_INCREMENTAL;
    const unsigned int olaUniverse = unsigned(universe);
    OlaRdmWorker* on = worker.get();
    worker->post([this, on, operation, type, olaUniverse] {
        auto post = [this, operation](const RdmDiscoveryOutcome& outcome) {
            QMetaObject::invokeMethod(this, [this, operation, outcome] { finishDiscovery(operation, outcome); },
                                      Qt::QueuedConnection);
        };
        ola::client::OlaClient* client = on->connected();
        if (!client) {
            RdmDiscoveryOutcome outcome;
            outcome.status = RdmDiscoveryOutcome::NotAvailable;
            outcome.detail = notReached();
            post(outcome);
            return;
        }
        client->RunDiscovery(olaUniverse, type, new DiscoveryTask([post](const ola::client::Result& result,
                                                                          const ola::rdm::UIDSet& uids) {
            RdmDiscoveryOutcome outcome;
            if (!result.Success()) {
                outcome.status = RdmDiscoveryOutcome::NotAvailable;
                outcome.detail = QStringLiteral("olad: ") + QString::fromStdString(result.Error());
            } else {
                for (auto uid = uids.Begin(); uid != uids.End() && outcome.uids.size() <= maxResponders; ++uid)
                    outcome.uids.append(fromOla(*uid));
                std::sort(outcome.uids.begin(), outcome.uids.end());
                if (outcome.uids.size() > maxResponders) {
                    outcome.uids.resize(maxResponders);
                    outcome.status = RdmDiscoveryOutcome::TooMany;
                }
            }
            post(outcome);
        }));
    });
}

void OlaRdmController::send(const RdmRequest& request, RequestDone done)
{
    if (refuseWhileBusy([done] {
            RdmOutcome busy;
            busy.status = RdmOutcome::Busy;
            done(busy);
        }))
        return;
    const quint64 operation = current = ++lastOperation;
    requestDone = std::move(done);
    deadline->start(int(requestDeadlineMs));
    const unsigned int olaUniverse = unsigned(universe);
    OlaRdmWorker* on = worker.get();
    worker->post([this, on, operation, olaUniverse, request] {
        auto post = [this, operation, destination = request.destination](RdmOutcome outcome) {
            QMetaObject::invokeMethod(this, [this, operation, outcome, destination]() mutable {
                // olad says "timeout" for a UID its discovery never found as much as for one that fell silent.
                if (outcome.status == RdmOutcome::NoResponse && !destination.isBroadcast() && !known.contains(destination))
                    outcome.status = RdmOutcome::UnknownUid;
                finishRequest(operation, outcome);
            }, Qt::QueuedConnection);
        };
        ola::client::OlaClient* client = on->connected();
        if (!client) {
            RdmOutcome outcome;
            outcome.status = RdmOutcome::NotAvailable;
            outcome.detail = notReached();
            post(outcome);
            return;
        }
        ola::client::SendRDMArgs args(new RdmTask([post](const ola::client::Result& result,
                                                         const ola::client::RDMMetadata& metadata,
                                                         const ola::rdm::RDMResponse* response) {
            // OLA's client hands the response over: it never frees it itself.
            const std::unique_ptr<const ola::rdm::RDMResponse> owned(response);
            post(outcomeOf(result, metadata, response));
        }));
        const auto* data = reinterpret_cast<const uint8_t*>(request.data.constData());
        const auto size = unsigned(request.data.size());
        if (request.commandClass == 0x30) // SET
            client->RDMSet(olaUniverse, toOla(request.destination), request.subDevice, request.parameter, data, size, args);
        else
            client->RDMGet(olaUniverse, toOla(request.destination), request.subDevice, request.parameter, data, size, args);
    });
}

void OlaRdmController::finishDiscovery(quint64 operation, const RdmDiscoveryOutcome& outcome)
{
    if (operation != current || !discoveryDone)
        return;
    current = 0;
    deadline->stop();
    if (outcome.status == RdmDiscoveryOutcome::Complete || outcome.status == RdmDiscoveryOutcome::TooMany)
        known = outcome.uids;
    std::exchange(discoveryDone, nullptr)(outcome);
}

void OlaRdmController::finishRequest(quint64 operation, const RdmOutcome& outcome)
{
    if (operation != current || !requestDone)
        return;
    current = 0;
    deadline->stop();
    std::exchange(requestDone, nullptr)(outcome);
}

// olad took the request and said nothing in time: it hangs or is overloaded. The connection is dropped so that the
// next request does not queue behind this one.
void OlaRdmController::expire()
{
    const quint64 operation = current;
    OlaRdmWorker* on = worker.get();
    worker->post([on] { on->drop(); });
    if (discoveryDone) {
        RdmDiscoveryOutcome outcome;
        outcome.status = RdmDiscoveryOutcome::GaveUp;
        outcome.detail = QStringLiteral("olad did not finish discovery within %1 s").arg(discoveryDeadlineMs / 1000);
        finishDiscovery(operation, outcome);
    } else {
        RdmOutcome outcome;
        outcome.status = RdmOutcome::NoResponse;
        outcome.detail = QStringLiteral("olad did not answer within %1 s").arg(requestDeadlineMs / 1000);
        finishRequest(operation, outcome);
    }
}

void offerOlaRdmControllers(const std::array<int, 2>& olaUniverses, QObject* parent,
                            const std::function<void(int universe, RdmController* controller)>& offer)
{
    for (int universe = 0; universe < int(olaUniverses.size()); ++universe) {
        if (olaUniverses[size_t(universe)] >= 0)
            offer(universe, new OlaRdmController(olaUniverses[size_t(universe)], OlaRdmController::defaultRpcPort, parent));
    }
}

} // namespace orvelan
