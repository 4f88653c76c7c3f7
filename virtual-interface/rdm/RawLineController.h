// The RDM controller of a raw line (the virtual fixtures, a USB Pro widget): it numbers the transactions, checks
// that each response answers its request, joins ACK_OVERFLOW's parts, retries, and keeps every deadline.
#pragma once

#include "RawLine.h"
#include "RdmClock.h"
#include "RdmDiscoverySearch.h"
#include "core/RdmController.h"

#include <memory>

namespace orvelan {

class RawLineController : public RdmController
{
public:
    struct Timing
    {
        // One attempt's wait for the line's answer: a line answers within E1.20's 2.8 ms, a widget on USB adds its
        // own round trip; the line itself says "nothing" sooner when it knows.
        qint64 answerTimeoutMs = 500;
        // Attempts at one request when nothing, or not its answer, came back.
        int attempts = 3;
    };

    RawLineController(RawLine& line, RdmClock& clock, const RdmUid& controllerUid);
    RawLineController(RawLine& line, RdmClock& clock, const RdmUid& controllerUid, const Timing& timing,
                      const RdmDiscoverySearch::Limits& limits);
    ~RawLineController() override;

    void discover(RdmDiscovery mode, DiscoveryDone done) override;
    void send(const RdmRequest& request, RequestDone done) override;
    QVector<RdmUid> knownResponders() const override { return known; }
    QString describe() const override { return line.describe(); }

    // Transactions put on the line, discovery's included.
    int transactions() const { return transactionsMade; }

private:
    struct Exchange;

    // One packet out with its deadline: the answer, or empty for nothing in time; a late answer is dropped.
    void transact(const QByteArray& packet, RawLine::Answer answered);
    void attempt();
    void answered(const QByteArray& bytes);
    // Why a response is not this request's answer; empty when it is.
    QString mismatch(const rdm::Packet& response) const;
    void finish(RdmOutcome outcome);
    void answerLater(std::function<void()> work);

    RawLine& line;
    RdmClock& clock;
    RdmUid controllerUid;
    Timing timing;
    RdmDiscoverySearch search;
    quint8 transaction = 0;
    int transactionsMade = 0;
    quint64 generation = 0;
    bool busy = false;
    // UnknownUid is said only after a discovery, of a UID it did not find.
    bool discovered = false;
    QVector<RdmUid> known;
    std::unique_ptr<Exchange> exchange;
    // Held by every pending callback as a weak reference: one that comes after the controller is gone does nothing.
    std::shared_ptr<int> alive = std::make_shared<int>(0);
};

} // namespace orvelan
