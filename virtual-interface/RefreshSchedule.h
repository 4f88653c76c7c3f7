// When the line's next output is due, in microseconds on a clock handed in: the refresh and a host's frames share it.
#pragma once

#include <QtGlobal>

#include <array>

namespace orvelan {

// Refreshes keep an absolute schedule of whole periods, so that neither the work of a refresh nor a late timer slows
// the pace; a refresh that a stalled machine missed is skipped, not made up in a burst. A host's frame goes out as it
// arrives, but no sooner than one period after the previous output; while a host streams, its own frames pace the
// line, and its last frame is repeated only once it has been quiet for two periods.
class RefreshSchedule
{
public:
    void start(qint64 nowUs, qint64 periodUs);
    // New timings: the next output is one new period after the previous one.
    void setPeriod(qint64 periodUs);

    // The absolute time of the next output.
    qint64 dueUs() const;
    // The earliest moment a host's frame can go out: one period after the previous output.
    qint64 nextSlotUs() const { return lastOutputUs + periodUs; }
    // A host's frame waits for its moment.
    bool hostFrameWaits() const { return hostFrameWaiting; }
    // The output due at dueUs() was made at nowUs.
    void refreshed(qint64 nowUs);
    // A host's frame arrived at nowUs: true when it goes out now (then call nothing else); false when it waits for
    // dueUs().
    bool hostFrame(qint64 nowUs);
    // Host frames read at the slot, nextSlotUs(), though the timer woke at nowUs: they go out now, and the line's frame
    // belongs to the slot, so that the lateness of wakes never adds up (a whole period late, it counts from now).
    void hostFrameAtSlot(qint64 nowUs);
    // The host's session ended: the schedule alone paces the line again.
    void hostGone();

private:
    qint64 periodUs = 25000;
    qint64 nextUs = 0;          // the next refresh on the schedule
    qint64 lastOutputUs = 0;
    qint64 lastHostFrameUs = 0;
    bool hostStreaming = false;
    bool hostFrameWaiting = false;
};

// Whether a host's frames to one universe come at most framesPerPeriod to a line period: each of its last
// framesPerPeriod intervals at least that share of a period. One interval is no evidence: the first frame after a
// pause or a stall follows a long one, and a host catching up sends the next ones at once.
class HostPace
{
public:
    static constexpr int framesPerPeriod = 4;

    void frame(qint64 nowUs);
    bool slowEnough(qint64 periodUs) const;
    void forget() { *this = HostPace(); }

private:
    std::array<qint64, framesPerPeriod + 1> arrivalsUs{};
    int next = 0;
    int count = 0;
};

} // namespace orvelan
