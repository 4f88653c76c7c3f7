// When the line's next output is due, on a clock handed in: the interface's refresh and a host's frames share it.
#pragma once

#include <QtGlobal>

namespace orvelan {

// Refreshes keep an absolute schedule of whole periods, so that neither the work of a refresh nor a late timer slows
// the pace; a refresh that a stalled machine missed is skipped, not made up in a burst. A host's frame goes out as it
// arrives, but no sooner than one period after the previous output; while a host streams, its own frames pace the
// line, and its last frame is repeated only once it has been quiet for two periods.
class RefreshSchedule
{
public:
    void start(qint64 nowMs, int periodMs);
    // New timings: the next output is one new period after the previous one.
    void setPeriod(int periodMs);
    int period() const { return periodMs; }

    // The absolute time of the next output.
    qint64 dueMs() const;
    // The output due at dueMs() was made at nowMs.
    void refreshed(qint64 nowMs);
    // A host's frame arrived at nowMs: true when it goes out now (then call nothing else); false when it waits for
    // dueMs().
    bool hostFrame(qint64 nowMs);
    // The host's session ended: the schedule alone paces the line again.
    void hostGone();

private:
    int periodMs = 25;
    qint64 nextMs = 0;          // the next refresh on the schedule
    qint64 lastOutputMs = 0;
    qint64 lastHostFrameMs = 0;
    bool hostStreaming = false;
    bool hostFrameWaiting = false;
};

} // namespace orvelan
