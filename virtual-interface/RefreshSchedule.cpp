// Pure arithmetic on the times handed in; the virtual interface's timer only asks it when to wake.
#include "RefreshSchedule.h"

#include <algorithm>

namespace orvelan {

void RefreshSchedule::start(qint64 nowUs, qint64 period)
{
    periodUs = std::max<qint64>(1, period);
    lastOutputUs = nowUs;
    nextUs = nowUs + periodUs;
    hostStreaming = false;
    hostFrameWaiting = false;
}

void RefreshSchedule::setPeriod(qint64 period)
{
    periodUs = std::max<qint64>(1, period);
    nextUs = lastOutputUs + periodUs;
}

qint64 RefreshSchedule::dueUs() const
{
    qint64 due = nextUs;
    if (hostStreaming)
        due = std::max(due, lastHostFrameUs + 2 * periodUs);
    if (hostFrameWaiting)
        due = std::min(due, lastOutputUs + periodUs);
    return due;
}

void RefreshSchedule::refreshed(qint64 nowUs)
{
    // Counted from when it was due, not from when the timer woke, so that lateness never adds up: whether a
    // scheduled refresh or a host's frame that waited for its moment, the line's frame belongs to its due time.
    const qint64 due = dueUs();
    hostFrameWaiting = false;
    lastOutputUs = due;
    nextUs = due + periodUs;
    if (nextUs <= nowUs)
        nextUs += ((nowUs - nextUs) / periodUs + 1) * periodUs;
}

bool RefreshSchedule::hostFrame(qint64 nowUs)
{
    hostStreaming = true;
    lastHostFrameUs = nowUs;
    if (nowUs >= lastOutputUs + periodUs) {
        hostFrameWaiting = false;
        lastOutputUs = nowUs;
        nextUs = nowUs + periodUs;
        return true;
    }
    hostFrameWaiting = true;
    return false;
}

void RefreshSchedule::hostFrameAtSlot(qint64 nowUs)
{
    hostStreaming = true;
    hostFrameWaiting = false;
    lastHostFrameUs = nowUs;
    const qint64 slot = lastOutputUs + periodUs;
    lastOutputUs = nowUs >= slot && nowUs - slot < periodUs ? slot : nowUs;
    nextUs = lastOutputUs + periodUs;
}

void RefreshSchedule::hostGone()
{
    hostStreaming = false;
    hostFrameWaiting = false;
}

void HostPace::frame(qint64 nowUs)
{
    arrivalsUs[size_t(next)] = nowUs;
    next = (next + 1) % int(arrivalsUs.size());
    count = std::min(count + 1, int(arrivalsUs.size()));
}

bool HostPace::slowEnough(qint64 periodUs) const
{
    if (count < int(arrivalsUs.size()))
        return false;
    // Oldest first, from the slot the next frame will take.
    for (int k = 1; k < int(arrivalsUs.size()); ++k) {
        const qint64 earlierUs = arrivalsUs[size_t((next + k - 1) % int(arrivalsUs.size()))];
        const qint64 laterUs = arrivalsUs[size_t((next + k) % int(arrivalsUs.size()))];
        if ((laterUs - earlierUs) * framesPerPeriod < periodUs)
            return false;
    }
    return true;
}

} // namespace orvelan
