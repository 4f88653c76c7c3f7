// The RDM operations hosts run on the interface's lines: one discovery or one GET/SET per universe at a time,
// answered at once and asked for again, and never started twice by a repeated request.
#pragma once

#include "RdmController.h"
#include "protocol/Payloads.h"

#include <QVector>

#include <functional>
#include <memory>

namespace orvelan {

class RdmOperations
{
public:
    using Clock = std::function<qint64()>; // milliseconds, monotonic

    // universes: how many lines there are, each with its own operation.
    RdmOperations(int universes, Clock clock);

    // Each call answers at once. controller: the universe's line, or null when it has no RDM. session: the number of
    // the session that asks; an operation is the one under way or just ended only for the session that started it.
    protocol::RdmDiscoverReply discover(RdmController* controller, quint32 session, const protocol::RdmDiscoverRequest& request);
    protocol::RdmUidsReply uids(const protocol::RdmUidsRequest& request) const;
    protocol::RdmCommandReply command(RdmController* controller, quint32 session, const protocol::RdmCommandRequest& request);

    // Each operation started and ended, in words for the interface's log: "universe 1: discovery complete, 32 found".
    void setOnNote(std::function<void(const QString&)> note);

    // A line that has not answered this long after its own deadline is taken as done (NoResponse, GaveUp) and its
    // late answer is dropped, so that a controller that never calls back cannot keep a universe busy for good.
    static constexpr qint64 graceMs = 2000;

private:
    struct Line
    {
        enum class Kind { None, Discovery, Command };
        Kind kind = Kind::None;
        bool running = false;
        quint32 session = 0;
        quint32 run = 0;
        quint16 transaction = 0;
        qint64 startedMs = 0;
        // Bumped for every operation started, so that a callback of an abandoned one finds it gone.
        quint64 generation = 0;
        RdmDiscoveryOutcome::Status discoveryStatus = RdmDiscoveryOutcome::Complete;
        RdmOutcome outcome;
        // The last discovery that ended on this line: what RdmUids pages through.
        RdmDiscoveryOutcome lastDiscovery;
    };

    // Ends an operation whose line has overrun its deadline and the grace after it.
    void abandonOverdue(Line& line);
    bool isBusyFor(const Line& line, Line::Kind kind, quint32 session, quint32 id) const;
    struct State
    {
        QVector<Line> lines;
        std::function<void(const QString&)> note;
        void say(const QString& text) const
        {
            if (note)
                note(text);
        }
    };

    static QString outcomeText(const RdmOutcome& outcome);
    static protocol::RdmCommandReply commandReply(const protocol::RdmCommandRequest& request, const RdmOutcome& outcome);

    Clock clock;
    // Shared with the callbacks given to controllers: they reach the lines and the log only while this object lives.
    std::shared_ptr<State> state;
};

} // namespace orvelan
