// E1.20's discovery on a raw line: a binary search over DISC_UNIQUE_BRANCH, each responder found muted and the
// branch asked again, bounded in responders, requests, unresolvable branches and time.
#pragma once

#include "RawLine.h"
#include "RdmClock.h"
#include "core/RdmController.h"
#include "protocol/Rdm.h"

#include <QVector>

#include <functional>
#include <set>

namespace orvelan {

class RdmDiscoverySearch
{
public:
    // One request out, its answer back (empty for nothing); the controller adds its deadline and transaction number.
    using Transact = std::function<void(const QByteArray& packet, RawLine::Answer answered)>;

    struct Limits
    {
        int maxResponders = RdmController::maxResponders;
        // About 80 requests find one responder among 512 spread over the UIDs' range; this is well above that.
        int maxRequests = 100 * RdmController::maxResponders;
        // Branches of one UID that still do not yield a clean, mutable answer: two responders with one UID, or one
        // that answers every branch. Past this many the search gives up rather than try every UID there is.
        int maxUnresolved = 16;
        qint64 deadlineMs = RdmController::discoveryDeadlineMs;
    };

    RdmDiscoverySearch(const RdmUid& controller, RdmClock& clock, Transact transact,
                       std::function<quint8()> nextTransaction, const Limits& limits);

    // Full: every responder is un-muted and looked for. Incremental: the known ones are muted first (those that no
    // longer answer are dropped) and only new ones are looked for. done is called once, from an answer.
    void run(RdmDiscovery mode, const QVector<RdmUid>& known, std::function<void(const RdmDiscoveryOutcome&)> done);

private:
    struct Branch
    {
        quint64 lower;
        quint64 upper;
    };

    void send(const rdm::Packet& packet, std::function<void(const QByteArray&, quint8)> then);
    void muteKnown(int index);
    void nextBranch();
    void branchAnswered(const Branch& branch, const QByteArray& answer);
    void split(const Branch& branch);
    // A muted responder says so in a response of its own to this request.
    bool isMuteResponse(const QByteArray& bytes, const RdmUid& responder, quint8 transaction) const;
    QString limitReached() const;
    void finish(RdmDiscoveryOutcome::Status status, const QString& detail = QString());

    RdmUid controller;
    RdmClock& clock;
    Transact transact;
    std::function<quint8()> nextTransaction;
    Limits limits;

    RdmDiscovery mode = RdmDiscovery::Full;
    QVector<RdmUid> known;
    std::function<void(const RdmDiscoveryOutcome&)> done;
    std::set<RdmUid> found;
    QVector<Branch> branches;
    qint64 startedMs = 0;
    int requests = 0;
    int unresolved = 0;
    int repeats = 0;
};

} // namespace orvelan
