// Pure arithmetic on the times handed in; the virtual interface's timer only asks it when to wake.
#include "RefreshSchedule.h"

#include <algorithm>

namespace orvelan {

void RefreshSchedule::start(qint64 nowMs, int period)
{
    periodMs = std::max(1, period);
    lastOutputMs = nowMs;
    nextMs = nowMs + periodMs;
    hostStreaming = false;
    hostFrameWaiting = false;
}

void RefreshSchedule::setPeriod(int period)
{
    periodMs = std::max(1, period);
    nextMs = lastOutputMs + periodMs;
}

qint64 RefreshSchedule::dueMs() const
{
    qint64 due = nextMs;
    if (hostStreaming)
        due = std::max(due, lastHostFrameMs + 2 * periodMs);
    if (hostFrameWaiting)
        due = std::min(due, lastOutputMs + periodMs);
    return due;
}

void RefreshSchedule::refreshed(qint64 nowMs)
{
    // A host's frame re-phases the line to itself; a scheduled refresh keeps the phase it had.
    const qint64 next = hostFrameWaiting ? nowMs + periodMs : dueMs() + periodMs;
    hostFrameWaiting = false;
    lastOutputMs = nowMs;
    nextMs = next;
    if (nextMs <= nowMs)
        nextMs += ((nowMs - nextMs) / periodMs + 1) * periodMs;
}

bool RefreshSchedule::hostFrame(qint64 nowMs)
{
    hostStreaming = true;
    lastHostFrameMs = nowMs;
    if (nowMs >= lastOutputMs + periodMs) {
        hostFrameWaiting = false;
        lastOutputMs = nowMs;
        nextMs = nowMs + periodMs;
        return true;
    }
    hostFrameWaiting = true;
    return false;
}

void RefreshSchedule::hostGone()
{
    hostStreaming = false;
    hostFrameWaiting = false;
}

} // namespace orvelan
