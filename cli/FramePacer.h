// Frames on a steady schedule, for the commands that hold or stream levels.
#pragma once

#include <QElapsedTimer>

namespace cli {

// Paced on the clock rather than on the sleeps; after a pause (the process was stopped, the machine was busy) the
// schedule moves on instead of sending the frames it missed in a burst.
class FramePacer
{
public:
    static constexpr int framePeriodMs = 40;
    // Live frames are not answered: a request this often tells whether the session still stands.
    static constexpr int sessionCheckMs = 1000;

    FramePacer();

    // Sleeps until the next frame is due.
    void waitForNextFrame();
    // Whether a session check is due, once per sessionCheckMs.
    bool sessionCheckDue();
    qint64 elapsedMs() const { return clock.elapsed(); }

private:
    QElapsedTimer clock;
    qint64 nextMs = 0;
    qint64 nextCheckMs = sessionCheckMs;
};

} // namespace cli
