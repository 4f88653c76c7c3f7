// A universe's line does one thing at a time: the first request of an operation starts it on the controller, every
// repeat of it (same session, same id) reads its state, and anything else waits (Busy) until it has ended.
#include "RdmOperations.h"

#include "protocol/Rdm.h"

namespace orvelan {

using namespace protocol;

// The wire carries the controller's statuses and bounds as they are.
static_assert(int(RdmOutcome::Busy) == int(RdmCommandBusy) && int(RdmOutcome::Pending) == int(RdmPending)
                  && int(RdmOutcome::Nack) == int(RdmNack) && int(RdmOutcome::UnknownUid) == int(RdmUnknownUid),
              "RdmCommand's statuses are the controller's");
// A discovery's status is copied into the reply without translation, so the numbers of both lists
// must agree.
static_assert(int(RdmDiscoveryOutcome::Busy) == int(RdmDiscoveryBusy) && int(RdmDiscoveryOutcome::TooMany) == int(RdmTooMany),
              "RdmDiscover's statuses are the controller's");
// Hosts time their waiting by the protocol's two constants and abandonOverdue times the line by
// the controller's, so neither pair may change alone.
static_assert(RdmController::requestDeadlineMs == rdmCommandDeadlineMs
                  && RdmController::discoveryDeadlineMs == rdmDiscoveryDeadlineMs,
              "hosts wait for the line's own bounds");

namespace {

// ACK_TIMER's delay in E1.20's units of 100 ms, rounded up so that a host never asks again too early.
quint16 delayUnits(quint32 delayMs)
{
    // 250 ms becomes (250 + 99) / 100 = 3 units, 200 ms stays 2, and 0 stays 0. The cap keeps a
    // long delay from wrapping round to a short one in 16 bits.
    return quint16(qMin<quint32>((delayMs + 99) / 100, 0xffff));
}

} // namespace

// The clock is called without a check whenever an operation starts or a running one is looked at,
// so it must hold a function.
RdmOperations::RdmOperations(int universes, Clock monotonic)
    : clock(std::move(monotonic))
    , state(std::make_shared<State>())
{
    // There is at least one line, even for a count of zero or less. The size is fixed from here
    // on, and callbacks rely on that when they index the lines by universe.
    state->lines.resize(qMax(universes, 1));
}

// The note lives in the shared state, so a new one also hears the end of operations that are
// already running. An empty function silences the log.
void RdmOperations::setOnNote(std::function<void(const QString&)> note)
{
    state->note = std::move(note);
}

QString RdmOperations::outcomeText(const RdmOutcome& outcome)
{
    // Indexed by the status number, so the order must follow RdmOutcome::Status.
    static const char* const texts[] = {"pending", "ack", "ack timer", "NACK", "no response", "bad response",
                                        "unknown UID", "not available", "busy"};
    QString text = QLatin1String(outcome.status <= RdmOutcome::Busy ? texts[outcome.status] : "?");
    if (outcome.status == RdmOutcome::Nack) {
        const char* why = rdm::nackReasonText(outcome.nackReason);
        // A reason without a known text is shown as four hex digits, for example 5 as "reason
        // 0x0005".
        text += why ? QStringLiteral(" (%1)").arg(QLatin1String(why)) : QStringLiteral(" (reason 0x%1)").arg(outcome.nackReason, 4, 16, QLatin1Char('0'));
    }
    if (!outcome.detail.isEmpty())
        text += QStringLiteral(": ") + outcome.detail;
    return text;
}

// There is no timer: discover() and command() call this before they look at the line, so an
// overdue operation ends only when the next request for its universe comes in.
void RdmOperations::abandonOverdue(Line& line)
{
    if (!line.running)
        return;
    const qint64 deadline = line.kind == Line::Kind::Discovery ? RdmController::discoveryDeadlineMs
                                                               : RdmController::requestDeadlineMs;
    // A discovery is given 20000 + 2000 ms and a command 2000 + 2000 ms. At exactly that age the
    // line still counts as running.
    if (clock() - line.startedMs <= deadline + graceMs)
        return;
    line.running = false;
    // The abandoned operation's callback carries the old number and finds it changed, so a late
    // answer cannot overwrite what is set here or what a later operation has stored.
    ++line.generation;
    state->say(QStringLiteral("the line gave no answer within its time; taken as over"));
    if (line.kind == Line::Kind::Discovery) {
        line.discoveryStatus = RdmDiscoveryOutcome::GaveUp;
        // The UIDs of earlier discoveries go too: uids() then reports GaveUp with an empty list.
        line.lastDiscovery = {RdmDiscoveryOutcome::GaveUp, {}, QStringLiteral("the line did not answer in time")};
    } else {
        line.outcome = RdmOutcome{};
        line.outcome.status = RdmOutcome::NoResponse;
    }
}

// True when the line is running something other than exactly this operation. A different session
// is refused even if it uses the same id, since ids are told apart only within a session.
bool RdmOperations::isBusyFor(const Line& line, Line::Kind kind, quint32 session, quint32 id) const
{
    if (!line.running)
        return false;
    const quint32 lineId = line.kind == Line::Kind::Discovery ? line.run : line.transaction;
    return line.kind != kind || line.session != session || lineId != id;
}

// The first request for a run starts it and is answered Running; repeats read the state until it
// has ended, and its result after that. The universe is used as an index unchecked, so the caller
// must pass one below the line count.
RdmDiscoverReply RdmOperations::discover(RdmController* controller, quint32 session, const RdmDiscoverRequest& request)
{
    Line& line = state->lines[request.universe];
    abandonOverdue(line);
    RdmDiscoverReply answer{request.universe, request.run, RdmDiscoveryOutcome::Busy, 0};
    if (isBusyFor(line, Line::Kind::Discovery, session, request.run))
        return answer;
    // This holds for an ended run as well, so a host whose reply was lost can ask again without
    // starting another discovery. A new discovery needs a new run number.
    const bool same = line.kind == Line::Kind::Discovery && line.session == session && line.run == request.run;
    if (!same) {
        // Refused before the line is touched, so the last operation's result stays readable.
        // Repeats of a known run do not need the controller.
        if (!controller) {
            answer.status = RdmDiscoveryOutcome::NotAvailable;
            return answer;
        }
        line.kind = Line::Kind::Discovery;
        line.session = session;
        line.run = request.run;
        line.running = true;
        line.startedMs = clock();
        line.discoveryStatus = RdmDiscoveryOutcome::Running;
        const quint64 generation = ++line.generation;
        const int universe = request.universe;
        // The callback may outlive this object. A weak pointer lets it find the state gone instead
        // of keeping it alive or reaching freed lines.
        std::weak_ptr<State> weak = state;
        state->say(QStringLiteral("universe %1: %2 discovery started on %3").arg(universe + 1)
                       .arg(request.mode == 1 ? QStringLiteral("incremental") : QStringLiteral("full"), controller->describe()));
        // Any mode other than 1 runs a full discovery.
        controller->discover(request.mode == 1 ? RdmDiscovery::Incremental : RdmDiscovery::Full,
                             [weak, universe, generation](const RdmDiscoveryOutcome& outcome) {
                                 const auto shared = weak.lock();
                                 // Dropped when the operations object is gone or the run was
                                 // abandoned in the meantime.
                                 if (!shared || shared->lines[universe].generation != generation)
                                     return;
                                 static const char* const ends[] = {"running", "complete", "gave up", "too many responders",
                                                                    "not available", "busy"};
                                 shared->say(QStringLiteral("universe %1: discovery %2, %3 found%4").arg(universe + 1)
                                                 .arg(QLatin1String(outcome.status <= RdmDiscoveryOutcome::Busy ? ends[outcome.status] : "?"))
                                                 .arg(outcome.uids.size())
                                                 .arg(outcome.detail.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(outcome.detail)));
                                 Line& done = shared->lines[universe];
                                 done.running = false;
                                 done.discoveryStatus = outcome.status;
                                 // A line that was busy or has no RDM found nothing: the last discovery's UIDs stay.
                                 if (outcome.status != RdmDiscoveryOutcome::Busy
                                     && outcome.status != RdmDiscoveryOutcome::NotAvailable) {
                                     done.lastDiscovery = outcome;
                                     // Keeps the first 512 if a controller hands over more, which
                                     // also keeps the count within the reply's 16 bits.
                                     done.lastDiscovery.uids = outcome.uids.mid(0, RdmController::maxResponders);
                                 }
                             });
    }
    answer.status = line.discoveryStatus;
    // Zero until the run has ended. After a Busy or NotAvailable end, this counts the UIDs kept
    // from the discovery before it.
    answer.found = line.running ? 0 : quint16(line.lastDiscovery.uids.size());
    return answer;
}

// Reads one page of the last ended discovery, for whichever session asks. While a new discovery
// runs, the earlier list is still served; before the first one, the answer is Complete with a
// total of 0.
RdmUidsReply RdmOperations::uids(const RdmUidsRequest& request) const
{
    const Line& line = state->lines.at(request.universe);
    const QVector<RdmUid>& found = line.lastDiscovery.uids;
    RdmUidsReply answer;
    answer.universe = request.universe;
    answer.status = line.lastDiscovery.status;
    answer.total = quint16(found.size());
    // An offset past the end is pulled back to it: with 40 found, offset 50 is answered as offset
    // 40 with no UIDs, which tells the host that the list is finished.
    answer.offset = quint16(qMin<int>(request.offset, int(found.size())));
    answer.uids = found.mid(answer.offset, maxRdmUidsPerPage);
    return answer;
}

// Works as discover() does, with the transaction number in place of the run: the first request
// sends the command and gets Pending, and repeats read the outcome.
RdmCommandReply RdmOperations::command(RdmController* controller, quint32 session, const RdmCommandRequest& request)
{
    Line& line = state->lines[request.universe];
    // Must come before the busy check, or a controller that never calls back would have every
    // other request refused for good.
    abandonOverdue(line);
    RdmOutcome refusal;
    refusal.status = RdmOutcome::Busy;
    if (isBusyFor(line, Line::Kind::Command, session, request.transaction))
        return commandReply(request, refusal);
    // A repeat must not reach the responder again, as a SET could then be carried out twice. Only
    // session and transaction are compared, so a different request under the same number gets the
    // old outcome.
    const bool same = line.kind == Line::Kind::Command && line.session == session && line.transaction == request.transaction;
    if (!same) {
        if (!controller) {
            refusal.status = RdmOutcome::NotAvailable;
            return commandReply(request, refusal);
        }
        line.kind = Line::Kind::Command;
        line.session = session;
        line.transaction = request.transaction;
        line.running = true;
        line.startedMs = clock();
        line.outcome = RdmOutcome{};
        line.outcome.status = RdmOutcome::Pending;
        const quint64 generation = ++line.generation;
        const int universe = request.universe;
        std::weak_ptr<State> weak = state;
        // Put into words now, because the request is only a reference and may be gone when the
        // callback runs.
        const QString what = QStringLiteral("universe %1: %2 0x%3 to %4").arg(universe + 1)
                                 .arg(request.commandClass == rdm::SetCommand ? QStringLiteral("SET") : QStringLiteral("GET"))
                                 .arg(request.parameter, 4, 16, QLatin1Char('0')).arg(rdm::uidText(request.uid));
        controller->send(RdmRequest{request.uid, request.subDevice, request.commandClass, request.parameter, request.data},
                         [weak, universe, generation, what](const RdmOutcome& outcome) {
                             const auto shared = weak.lock();
                             if (!shared || shared->lines[universe].generation != generation)
                                 return;
                             shared->say(what + QStringLiteral(": ") + outcomeText(outcome));
                             Line& done = shared->lines[universe];
                             done.running = false;
                             // Kept until the next operation on this line, so the host can fetch
                             // it as often as it needs.
                             done.outcome = outcome;
                             // Pending is no outcome: a controller that says so has ended without an answer.
                             if (outcome.status == RdmOutcome::Pending)
                                 done.outcome.status = RdmOutcome::NoResponse;
                         });
    }
    return commandReply(request, line.outcome);
}

// Turns an outcome into the wire's reply. The reason field has two meanings: the NACK reason, or
// for ACK_TIMER the delay in units of 100 ms.
RdmCommandReply RdmOperations::commandReply(const RdmCommandRequest& request, const RdmOutcome& outcome)
{
    RdmCommandReply answer;
    answer.universe = request.universe;
    answer.transaction = request.transaction;
    answer.status = outcome.status;
    if (outcome.status == RdmOutcome::Nack)
        answer.reason = outcome.nackReason;
    else if (outcome.status == RdmOutcome::AckTimer)
        answer.reason = delayUnits(outcome.delayMs);
    // Only these three come from a responder's valid answer; for the others the command class and
    // parameter keep their defaults.
    const bool answered = outcome.status == RdmOutcome::Ack || outcome.status == RdmOutcome::AckTimer
        || outcome.status == RdmOutcome::Nack;
    if (answered) {
        // A controller that leaves the class at 0 gets the one that belongs to the request: a
        // response's class is its command's plus one, so GET's 0x20 gives 0x21.
        answer.commandClass = outcome.commandClass ? outcome.commandClass : quint8(request.commandClass + 1);
        answer.parameter = outcome.parameter ? outcome.parameter : request.parameter;
    }
    if (outcome.status == RdmOutcome::Ack)
        answer.data = outcome.data.left(maxRdmResponseData);
    return answer;
}

} // namespace orvelan
