// E1.20's discovery (its appendix's binary search), one request at a time, each answer taking the next step.
#include "RdmDiscoverySearch.h"

#include "protocol/Rdm.h"

namespace orvelan {

namespace {

// Manufacturer above, device below: numbers made this way sort as the UIDs do, so a branch can be
// halved with plain arithmetic. 7ff0:00000001 becomes 0x7ff000000001.
quint64 uidValue(const RdmUid& uid)
{
    // The cast comes before the shift: a quint16 would be promoted to a 32-bit int, and shifting
    // that by 32 is undefined.
    return (quint64(uid.manufacturer) << 32) | uid.device;
}

RdmUid uidOf(quint64 value)
{
    return {quint16(value >> 32), quint32(value & 0xffffffffu)};
}

} // namespace

RdmDiscoverySearch::RdmDiscoverySearch(const RdmUid& controllerUid, RdmClock& lineClock, Transact transactOnLine,
                                       std::function<quint8()> transactionNumbers, const Limits& bounds)
    : controller(controllerUid)
    , clock(lineClock)
    , transact(std::move(transactOnLine))
    , nextTransaction(std::move(transactionNumbers))
    , limits(bounds)
{
}

void RdmDiscoverySearch::run(RdmDiscovery how, const QVector<RdmUid>& knownBefore,
                             std::function<void(const RdmDiscoveryOutcome&)> whenDone)
{
    mode = how;
    // A full search drops the list, so muteKnown(0) finds nothing to mute and goes straight to the
    // first branch.
    known = how == RdmDiscovery::Incremental ? knownBefore : QVector<RdmUid>();
    done = std::move(whenDone);
    found.clear();
    branches = {{uidValue(rdm::lowestUid), uidValue(rdm::highestUid)}};
    startedMs = clock.nowMs();
    requests = 0;
    unresolved = 0;
    repeats = 0;
    // Every responder listens again, the known ones included: an incremental search mutes those it still finds.
    send(rdm::discoveryUnMute(controller, rdm::broadcastUid, 0), [this](const QByteArray&, quint8) { muteKnown(0); });
}

void RdmDiscoverySearch::send(const rdm::Packet& request, std::function<void(const QByteArray&, quint8)> then)
{
    rdm::Packet packet = request;
    // The number is kept beside the continuation, so that a mute's answer can be checked against
    // its own request.
    packet.transaction = nextTransaction();
    ++requests;
    transact(rdm::encodePacket(packet), [then = std::move(then), transaction = packet.transaction](const QByteArray& bytes) {
        then(bytes, transaction);
    });
}

// Walks the list by calling itself from each answer. A UID that does not confirm is left out of
// found, and the branches that follow can still turn it up.
void RdmDiscoverySearch::muteKnown(int index)
{
    if (index >= known.size()) {
        nextBranch();
        return;
    }
    if (!limitReached().isEmpty()) {
        finish(RdmDiscoveryOutcome::GaveUp, limitReached());
        return;
    }
    const RdmUid uid = known.at(index);
    send(rdm::discoveryMute(controller, uid, 0), [this, uid, index](const QByteArray& bytes, quint8 transaction) {
        if (isMuteResponse(bytes, uid, transaction))
            found.insert(uid);
        muteKnown(index + 1);
    });
}

QString RdmDiscoverySearch::limitReached() const
{
    if (requests >= limits.maxRequests)
        return QStringLiteral("stopped after %1 requests").arg(requests);
    if (clock.nowMs() - startedMs >= limits.deadlineMs)
        return QStringLiteral("stopped after %1 ms").arg(limits.deadlineMs);
    return {};
}

void RdmDiscoverySearch::nextBranch()
{
    // Looked at before the limits: a search whose last branch is settled by its last permitted
    // request still counts as complete.
    if (branches.isEmpty()) {
        finish(RdmDiscoveryOutcome::Complete,
               repeats > 0 ? QStringLiteral("a responder answered again after it was muted") : QString());
        return;
    }
    const QString limit = limitReached();
    if (!limit.isEmpty()) {
        finish(RdmDiscoveryOutcome::GaveUp, limit);
        return;
    }
    const Branch branch = branches.takeLast();
    send(rdm::discoveryBranch(controller, uidOf(branch.lower), uidOf(branch.upper), 0),
         [this, branch](const QByteArray& answer, quint8) { branchAnswered(branch, answer); });
}

void RdmDiscoverySearch::branchAnswered(const Branch& branch, const QByteArray& answer)
{
    // Silence settles the whole branch with one request, however many UIDs it spans.
    if (answer.isEmpty()) {
        nextBranch();
        return;
    }
    RdmUid uid;
    // A UID outside the range asked for cannot be a true answer to it, so it is treated like a
    // garbled one and the branch is split.
    const bool clean = rdm::decodeDiscoveryAnswer(answer, uid) == rdm::DiscoveryAnswer::Found
        && uidValue(uid) >= branch.lower && uidValue(uid) <= branch.upper;
    if (!clean) {
        split(branch);
        return;
    }
    if (found.count(uid) > 0) {
        // Muted, yet it answers: it is looked past by narrowing the branch until it is its UID alone.
        ++repeats;
        split(branch);
        return;
    }
    send(rdm::discoveryMute(controller, uid, 0), [this, branch, uid](const QByteArray& bytes, quint8 transaction) {
        if (!isMuteResponse(bytes, uid, transaction)) {
            // Bytes that read as one answer but whose UID does not answer to its name: several answers that
            // happened to combine into a valid one.
            split(branch);
            return;
        }
        // Tested after the mute is confirmed, so that only a real extra responder ends the search:
        // with a limit of 2, the third is muted but left out of the outcome.
        if (int(found.size()) >= limits.maxResponders) {
            finish(RdmDiscoveryOutcome::TooMany,
                   QStringLiteral("more than %1 responders; the first %1 found are kept").arg(limits.maxResponders));
            return;
        }
        found.insert(uid);
        // Others may share the branch: it is asked again, now without this one.
        branches.append(branch);
        nextBranch();
    });
}

void RdmDiscoverySearch::split(const Branch& branch)
{
    if (branch.lower == branch.upper) {
        // A UID already found is passed over uncounted, since the count goes up only when the
        // first test holds. With maxUnresolved at 16, the 17th unresolved UID ends the search.
        if (found.count(uidOf(branch.lower)) == 0 && ++unresolved > limits.maxUnresolved) {
            finish(RdmDiscoveryOutcome::GaveUp,
                   QStringLiteral("%1 branches of a single UID kept answering without a responder that mutes")
                       .arg(unresolved));
            return;
        }
        nextBranch();
        return;
    }
    // The halves share no UID and each is smaller than the branch, so splitting must end: 4 to 7
    // gives 5, then 4 to 5 and 6 to 7.
    const quint64 middle = branch.lower + (branch.upper - branch.lower) / 2;
    // The lower half is asked first: it is taken from the end.
    branches.append({middle + 1, branch.upper});
    branches.append({branch.lower, middle});
    nextBranch();
}

// The transaction number keeps a late answer to an earlier request from passing for this one's.
bool RdmDiscoverySearch::isMuteResponse(const QByteArray& bytes, const RdmUid& responder, quint8 transaction) const
{
    rdm::Packet response;
    return rdm::decodePacket(bytes, response) == rdm::DecodeResult::Ok && response.source == responder
        && response.destination == controller && response.transaction == transaction
        && response.commandClass == rdm::DiscoveryCommandResponse && response.parameter == rdm::discMute;
}

void RdmDiscoverySearch::finish(RdmDiscoveryOutcome::Status status, const QString& detail)
{
    RdmDiscoveryOutcome outcome;
    outcome.status = status;
    outcome.detail = detail;
    for (const RdmUid& uid : found)
        outcome.uids.append(uid);
    // done is emptied before the call, so that whenDone may start another run, whose own callback
    // would be wiped if the clearing came afterwards.
    const auto whenDone = std::move(done);
    done = nullptr;
    whenDone(outcome);
}

} // namespace orvelan
