// The RDM controller of a universe that olad drives: discovery, GET and SET through OLA's own client.
#pragma once

#include "core/RdmController.h"

#include <QObject>

#include <array>
#include <functional>
#include <memory>

class QTimer;

namespace orvelan {

class OlaRdmWorker;

// OLA's client runs on a thread of its own, with its own SelectServer: olad may be slow, hang or go away, and the
// interface's event loop never waits on it. Every operation ends by its deadline whatever olad does.
class OlaRdmController : public QObject, public RdmController
{
    Q_OBJECT

public:
    // olaUniverse: the OLA universe whose ports carry the RDM; rpcPort: where olad takes its clients, on loopback.
    explicit OlaRdmController(int olaUniverse, quint16 rpcPort = defaultRpcPort, QObject* parent = nullptr);
    ~OlaRdmController() override;

    void discover(RdmDiscovery mode, DiscoveryDone done) override;
    void send(const RdmRequest& request, RequestDone done) override;
    QVector<RdmUid> knownResponders() const override { return known; }
    QString describe() const override;

    static constexpr quint16 defaultRpcPort = 9010;

private:
    bool refuseWhileBusy(const std::function<void()>& answerBusy);
    void finishDiscovery(quint64 operation, const RdmDiscoveryOutcome& outcome);
    void finishRequest(quint64 operation, const RdmOutcome& outcome);
    void expire();

    int universe;
    std::unique_ptr<OlaRdmWorker> worker;
    QTimer* deadline;
    // The operation under way (0: none); a result that comes back for an earlier one (after its deadline) is dropped.
    quint64 current = 0;
    quint64 lastOperation = 0;
    DiscoveryDone discoveryDone;
    RequestDone requestDone;
    QVector<RdmUid> known;
};

// For the interface's start: a controller for each of its universes that goes to an OLA universe (-1: none), a child
// of parent, handed to offer with the interface's universe (0 or 1).
void offerOlaRdmControllers(const std::array<int, 2>& olaUniverses, QObject* parent,
                            const std::function<void(int universe, RdmController* controller)>& offer);

} // namespace orvelan
