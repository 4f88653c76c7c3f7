// When one universe's line puts out its next frame, on a clock handed in: a host's frames and the line's refreshes.
#pragma once

#include <QtGlobal>

namespace orvelan {

// The line's period is its rate, not a minimum gap between two outputs:
// - a host's frame goes out as it arrives, unless that would take the line above one frame a period; then it waits
//   for its moment, and a newer frame that comes meanwhile replaces it (the replaced one is counted as merged);
// - the long-run rate never exceeds one frame a period: a rate limiter with one period of tolerance (the generic cell
//   rate algorithm) counts every output, refreshes included, so a host a little early after a late one still goes
//   at once, and no burst goes above the rate for longer than one frame. It starts as after an output, so that from
//   its start on the line never has more outputs than the periods passed, plus one. (The one frame of tolerance is
//   what lets the line take a host's pace: the host's first frame goes out as it comes, between two refreshes, and
//   the line keeps that frame's lead for as long as the host drives it faster than its rate. A rate measured over a
//   stretch that begins before the host's first frame counts that frame; over the host's own stretch it is the
//   line's rate.)
// - with nothing from a host, the line repeats its frame one period after its previous output, on an absolute
//   schedule that neither a late wake nor the work of an output slows; a stall of a period or more is not made up;
// - a host that sends about once a period (each frame at most a quarter period later than a period after the one
//   before) paces the line itself: after its frame the repeat waits one more period, so that a frame a little late is
//   the line's next output rather than follows a repeat. A repeat there would cost the rate limiter a frame that the
//   host's next frames, back on their own schedule, could never give back: every later frame would wait for the
//   debt. A host that sends less often than that gets a repeat every period in between. Its first frames say little
//   yet of its pace (a host's timer that fired late at its start sends its next frame soon after): until two frames
//   after its first have kept that pace, the repeat waits only a quarter period more, so that a host slower than the
//   line never leaves a gap of much more than a period at its start.
class LineRule
{
public:
    void start(qint64 nowUs, qint64 periodUs);
    // New timings: the next repeat is one new period after the previous output.
    void setPeriod(qint64 periodUs);
    qint64 periodUs() const { return period; }

    // A host's frame arrived at nowUs: true when it goes out now (then call nothing else); false when it waits for
    // dueUs().
    bool hostFrame(qint64 nowUs);
    // The absolute time of the next output: the waiting host frame's moment, else the repeat.
    qint64 dueUs() const;
    bool hostFrameWaits() const { return waiting; }
    // The output due at dueUs() was made at nowUs (at or after it).
    void dueOutputMade(qint64 nowUs);
    // The host's session ended: the line repeats on its own pace again.
    void hostGone();

    // Host frames replaced by a newer one before they went out.
    quint64 framesMerged() const { return merged; }

    // Of a period: how much later than a period after the one before a host's frame may come for the host to pace
    // the line. The repeat after such a frame waits a whole period more.
    static constexpr int pacedSlackQuarters = 1;
    // A host's frames in a row at the line's pace, its first included, after which the repeat waits a whole period
    // more rather than the slack.
    static constexpr int pacedFramesToTrust = 3;

private:
    void madeAt(qint64 outputUs, bool fromHost);

    qint64 period = 25000;
    qint64 lastOutputUs = 0;
    // The rate limiter's theoretical arrival time: an output at t conforms when t >= tatUs - period.
    qint64 tatUs = 0;
    qint64 lastHostArrivalUs = 0;
    bool hostArrived = false;
    // The host's frames in a row that came at the line's pace, its first counted as one: 0 when it does not pace
    // the line.
    int pacedFrames = 0;
    bool lastOutputFromHost = false;
    bool waiting = false;
    quint64 merged = 0;
};

} // namespace orvelan
