// Pure arithmetic on the times handed in; the line's thread only asks it when to wake and tells it what went out.
#include "LineRule.h"

#include <algorithm>

namespace orvelan {

void LineRule::start(qint64 nowUs, qint64 periodUs)
{
    period = std::max<qint64>(1, periodUs);
    lastOutputUs = nowUs;
    // As after an output at nowUs: a limiter that began with a whole period to spare would let the line's first two
    // frames go out together.
    tatUs = nowUs + period;
    hostArrived = false;
    pacedFrames = 0;
    lastOutputFromHost = false;
    waiting = false;
}

void LineRule::setPeriod(qint64 periodUs)
{
    period = std::max<qint64>(1, periodUs);
    // The old period's debt or credit means nothing at the new rate.
    tatUs = lastOutputUs + period;
}

bool LineRule::hostFrame(qint64 nowUs)
{
    // A host's first frame is taken to begin a stream at the line's pace, until the next says otherwise.
    if (!hostArrived)
        pacedFrames = 1;
    else
        pacedFrames = nowUs - lastHostArrivalUs <= period + period * pacedSlackQuarters / 4
            ? std::min(pacedFrames + 1, pacedFramesToTrust)
            : 0;
    hostArrived = true;
    lastHostArrivalUs = nowUs;
    if (waiting) {
        // It replaces the one that waits, whose moment it keeps.
        ++merged;
        return false;
    }
    if (nowUs >= tatUs - period) {
        madeAt(nowUs, true);
        return true;
    }
    waiting = true;
    return false;
}

qint64 LineRule::dueUs() const
{
    if (waiting)
        return tatUs - period;
    if (!lastOutputFromHost || pacedFrames == 0)
        return lastOutputUs + period;
    // Until the host has kept the line's pace for two frames after its first, its pace is a guess: the repeat waits
    // only the slack for the next frame.
    if (pacedFrames < pacedFramesToTrust)
        return lastOutputUs + period + period * pacedSlackQuarters / 4;
    return lastOutputUs + 2 * period;
}

void LineRule::dueOutputMade(qint64 nowUs)
{
    // Counted from when it was due, not from when the wake came, so that lateness never adds up; a whole period
    // late, the line counts from now and makes up nothing.
    const qint64 due = dueUs();
    const bool fromHost = waiting;
    waiting = false;
    madeAt(nowUs - due < period ? due : nowUs, fromHost);
}

void LineRule::hostGone()
{
    hostArrived = false;
    pacedFrames = 0;
    lastOutputFromHost = false;
    waiting = false;
}

void LineRule::madeAt(qint64 outputUs, bool fromHost)
{
    lastOutputUs = outputUs;
    lastOutputFromHost = fromHost;
    tatUs = std::max(tatUs, outputUs) + period;
}

} // namespace orvelan
