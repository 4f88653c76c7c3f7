// One request or discovery at a time on a raw line, each answered within its deadline whatever the line does.
#include "RawLineController.h"

#include "core/RdmOutcome.h"
#include "protocol/Rdm.h"

#include <algorithm>

namespace orvelan {

// Turns each request into numbered packets and judges the bytes that return until one outcome can
// be reported. send() creates an Exchange and calls attempt(), which puts a packet out through
// transact(); the reply reaches answered(), which goes back to attempt() or on to finish().
// Discovery uses the same transact() and transaction counter, with packets chosen by the search.
// The busy flag keeps the two apart, because one generation counter serves both. The Exchange
// exists only from send() to finish(), so attempt(), mismatch() and answered() must run in
// between.
struct RawLineController::Exchange
{
    RdmRequest request;
    RequestDone done;
    qint64 startedMs = 0;
    rdm::Packet sent;
    int attempts = 0;
    AckOverflowJoin overflow;
    QString problem; // what was wrong with the last bytes that were not this request's answer
};

namespace {

// An empty text means the packet decoded; answered() relies on that to tell success from failure.
QString decodeProblem(rdm::DecodeResult result)
{
    switch (result) {
    case rdm::DecodeResult::Ok:
        break;
    case rdm::DecodeResult::TooShort:
        return QStringLiteral("a response cut short");
    case rdm::DecodeResult::BadStartCode:
        return QStringLiteral("a response that is not RDM (start code)");
    case rdm::DecodeResult::BadLength:
        return QStringLiteral("a response whose lengths disagree");
    case rdm::DecodeResult::BadChecksum:
        return QStringLiteral("a response with a wrong checksum");
    }
    return {};
}

} // namespace

RawLineController::RawLineController(RawLine& rawLine, RdmClock& lineClock, const RdmUid& uid)
    : RawLineController(rawLine, lineClock, uid, Timing(), RdmDiscoverySearch::Limits())
{
}

// The search's callbacks use generation, transaction and alive, which are declared after search
// and so initialised later: they must not run during construction. The line and clock are held by
// reference and must outlive the controller.
RawLineController::RawLineController(RawLine& rawLine, RdmClock& lineClock, const RdmUid& uid, const Timing& chosen,
                                     const RdmDiscoverySearch::Limits& limits)
    : line(rawLine)
    , clock(lineClock)
    , controllerUid(uid)
    , timing(chosen)
    , search(uid, lineClock, [this](const QByteArray& packet, RawLine::Answer answer) { transact(packet, std::move(answer)); },
             [this] { return ++transaction; }, limits)
{
}

// Defined here because unique_ptr can only delete Exchange where the type is complete.
RawLineController::~RawLineController() = default;

// Goes through the clock even with no delay, so that a refusal is not reported from inside the
// caller's own call. If the controller is destroyed first, the work is dropped.
void RawLineController::answerLater(std::function<void()> work)
{
    clock.after(0, [guard = std::weak_ptr<int>(alive), work = std::move(work)] {
        if (guard.lock())
            work();
    });
}

void RawLineController::transact(const QByteArray& packet, RawLine::Answer answer)
{
    const quint64 id = ++generation;
    ++transactionsMade;
    // Whichever comes first, the answer or the deadline, is taken; the other finds the generation moved on.
    auto take = [this, guard = std::weak_ptr<int>(alive), id, answer](const QByteArray& bytes) {
        // The guard is tested first: once the controller is gone, reading generation would touch
        // freed memory.
        if (!guard.lock() || id != generation)
            return;
        // Moves on before answering, because the answer may start the next transaction at once.
        // Incremented afterwards, generation would pass that new transaction's id, and both its
        // answer and its deadline would be ignored.
        ++generation;
        answer(bytes);
    };
    clock.after(timing.answerTimeoutMs, [take] { take({}); });
    line.transact(packet, take);
}

void RawLineController::discover(RdmDiscovery mode, DiscoveryDone done)
{
    if (busy) {
        answerLater([done] {
            RdmDiscoveryOutcome outcome;
            outcome.status = RdmDiscoveryOutcome::Busy;
            done(outcome);
        });
        return;
    }
    busy = true;
    search.run(mode, known, [this, done](const RdmDiscoveryOutcome& outcome) {
        busy = false;
        // A search that gave up found only some: the line's responders are still those of the last that finished.
        if (outcome.status == RdmDiscoveryOutcome::Complete || outcome.status == RdmDiscoveryOutcome::TooMany) {
            // Replaces the earlier list rather than adding to it, so responders no longer found
            // drop out.
            known = outcome.uids;
            discovered = true;
        }
        done(outcome);
    });
}

void RawLineController::send(const RdmRequest& request, RequestDone done)
{
    // Both refusals leave a running exchange untouched; when both apply, Busy is the one reported.
    if (busy || request.data.size() > rdmMaxParameterData) {
        RdmOutcome outcome;
        outcome.status = busy ? RdmOutcome::Busy : RdmOutcome::BadResponse;
        if (!busy)
            outcome.detail = QStringLiteral("the request's data is longer than one packet carries");
        answerLater([done, outcome] { done(outcome); });
        return;
    }
    busy = true;
    exchange = std::make_unique<Exchange>();
    exchange->request = request;
    exchange->done = std::move(done);
    exchange->startedMs = clock.nowMs();
    attempt();
}

// Sends the request once more, or gives up when attempts or time have run out. The deadline is
// checked only before a packet goes out; a wait already begun ends by transact()'s own timeout.
void RawLineController::attempt()
{
    const RdmRequest& request = exchange->request;
    const bool inTime = clock.nowMs() - exchange->startedMs < requestDeadlineMs;
    if (!inTime || exchange->attempts >= timing.attempts) {
        RdmOutcome outcome;
        const bool unknown = discovered && !std::count(known.cbegin(), known.cend(), request.destination);
        // Bytes that were wrong outrank silence: one garbled reply followed by two empty ones
        // still ends as BadResponse.
        if (!exchange->problem.isEmpty()) {
            outcome.status = RdmOutcome::BadResponse;
            outcome.detail = exchange->problem;
        } else {
            outcome.status = unknown ? RdmOutcome::UnknownUid : RdmOutcome::NoResponse;
        }
        if (!inTime)
            outcome.detail += (outcome.detail.isEmpty() ? QString() : QStringLiteral("; "))
                + QStringLiteral("no answer within %1 ms").arg(requestDeadlineMs);
        finish(outcome);
        return;
    }
    ++exchange->attempts;
    rdm::Packet& packet = exchange->sent;
    packet.destination = request.destination;
    packet.source = controllerUid;
    // Each attempt takes a new number, so a late reply to an earlier one fails in mismatch(). The
    // counter is 8 bits wide and wraps from 255 to 0.
    packet.transaction = ++transaction;
    packet.subDevice = request.subDevice;
    packet.commandClass = request.commandClass;
    packet.parameter = request.parameter;
    packet.data = request.data;
    transact(rdm::encodePacket(packet), [this](const QByteArray& bytes) { answered(bytes); });
}

QString RawLineController::mismatch(const rdm::Packet& response) const
{
    const rdm::Packet& sent = exchange->sent;
    if (response.source != sent.destination)
        return QStringLiteral("a response from %1, not %2").arg(rdm::uidText(response.source), rdm::uidText(sent.destination));
    if (response.destination != controllerUid)
        return QStringLiteral("a response to %1, not to this controller").arg(rdm::uidText(response.destination));
    if (response.transaction != sent.transaction)
        return QStringLiteral("a response to transaction %1, not %2").arg(response.transaction).arg(sent.transaction);
    // A response's class is its request's plus one: a GET, 0x20, is answered by 0x21.
    if (response.commandClass != sent.commandClass + 1)
        return QStringLiteral("a response of command class 0x%1").arg(response.commandClass, 2, 16, QLatin1Char('0'));
    if (response.parameter != sent.parameter)
        return QStringLiteral("a response about parameter 0x%1").arg(response.parameter, 4, 16, QLatin1Char('0'));
    if (response.subDevice != sent.subDevice)
        return QStringLiteral("a response from sub-device %1").arg(response.subDevice);
    return {};
}

void RawLineController::answered(const QByteArray& bytes)
{
    if (exchange->sent.destination.isBroadcast()) {
        // Nobody answers a broadcast: it went out, which is all there is to know.
        RdmOutcome outcome;
        outcome.status = RdmOutcome::Ack;
        outcome.commandClass = quint8(exchange->sent.commandClass + 1);
        outcome.parameter = exchange->sent.parameter;
        finish(outcome);
        return;
    }
    if (bytes.isEmpty()) {
        attempt();
        return;
    }
    rdm::Packet response;
    const rdm::DecodeResult decoded = rdm::decodePacket(bytes, response);
    // A matching response clears the problem left by earlier attempts, while an empty answer,
    // handled above, keeps it.
    exchange->problem = decoded == rdm::DecodeResult::Ok ? mismatch(response) : decodeProblem(decoded);
    if (!exchange->problem.isEmpty()) {
        attempt();
        return;
    }
    const std::optional<RdmOutcome> outcome = exchange->overflow.take(response);
    if (!outcome) {
        // The next part is asked for with the same request, as a new transaction with its own attempts.
        exchange->attempts = 0;
        // startedMs is not reset, so all parts of an overflowing answer share the request's single
        // deadline.
        attempt();
        return;
    }
    finish(*outcome);
}

// The callback is moved out and the state cleared before done runs, so that done can call send()
// again without being refused as Busy or having its new exchange wiped.
void RawLineController::finish(RdmOutcome outcome)
{
    const RequestDone done = std::move(exchange->done);
    exchange.reset();
    busy = false;
    done(outcome);
}

} // namespace orvelan
