// The frame schedule of set and stream.
#include "FramePacer.h"

#include <QThread>

#include <algorithm>

namespace cli {

// Keeps two deadlines, for frames and for session checks, against one clock started here.
FramePacer::FramePacer()
{
    clock.start();
}

void FramePacer::waitForNextFrame()
{
    const qint64 now = clock.elapsed();
    // With nextMs at 100, a call at 130 keeps the schedule (next 140); one at 150 restarts it
    // (next 190).
    if (nextMs < now - framePeriodMs)
        nextMs = now;
    QThread::msleep(quint64(std::max<qint64>(0, nextMs - now)));
    nextMs += framePeriodMs;
}

bool FramePacer::sessionCheckDue()
{
    if (clock.elapsed() < nextCheckMs)
        return false;
    nextCheckMs = clock.elapsed() + sessionCheckMs;
    return true;
}

} // namespace cli
