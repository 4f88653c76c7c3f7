// An RDM controller whose line answers when a test says so: it records what it was asked and keeps each callback
// until the test finishes it, as a real line answers later from the event loop.
#pragma once

#include "core/RdmController.h"

#include <QTimer>
#include <QVector>

#include <functional>
#include <optional>

class ScriptedRdmController : public orvelan::RdmController
{
public:
    void discover(orvelan::RdmDiscovery mode, DiscoveryDone done) override
    {
        discoveries.append(mode);
        pendingDiscovery = std::move(done);
        if (answerDiscovery)
            QTimer::singleShot(0, [this, outcome = *answerDiscovery] { finishDiscovery(outcome); });
    }
    void send(const orvelan::RdmRequest& request, RequestDone done) override
    {
        sent.append(request);
        pendingRequest = std::move(done);
        if (answerRequest)
            QTimer::singleShot(0, [this, outcome = answerRequest(request)] { finishRequest(outcome); });
    }
    QVector<orvelan::RdmUid> knownResponders() const override { return known; }
    QString describe() const override { return QStringLiteral("a scripted line"); }

    // Hands the outcome to the callback kept from the last call, once.
    void finishRequest(const orvelan::RdmOutcome& outcome)
    {
        RequestDone done = std::move(pendingRequest);
        pendingRequest = nullptr;
        if (done)
            done(outcome);
    }
    void finishDiscovery(const orvelan::RdmDiscoveryOutcome& outcome)
    {
        DiscoveryDone done = std::move(pendingDiscovery);
        pendingDiscovery = nullptr;
        if (outcome.status == orvelan::RdmDiscoveryOutcome::Complete)
            known = outcome.uids;
        if (done)
            done(outcome);
    }
    bool requestPending() const { return bool(pendingRequest); }

    // Set, each call is answered by the next turn of the event loop, as a quick line would.
    std::function<orvelan::RdmOutcome(const orvelan::RdmRequest&)> answerRequest;
    std::optional<orvelan::RdmDiscoveryOutcome> answerDiscovery;

    QVector<orvelan::RdmDiscovery> discoveries;
    QVector<orvelan::RdmRequest> sent;
    QVector<orvelan::RdmUid> known;

private:
    RequestDone pendingRequest;
    DiscoveryDone pendingDiscovery;
};
