// The event loop's time for the RDM controllers: a monotonic clock and single-shot timers that die with it.
#include "RdmClock.h"

#include <QTimer>

#include <algorithm>

namespace orvelan {

SteadyRdmClock::SteadyRdmClock(QObject* parent) : QObject(parent)
{
    clock.start();
}

void SteadyRdmClock::after(qint64 ms, std::function<void()> work)
{
    constexpr qint64 longestMs = 24 * 3600 * 1000;
    QTimer::singleShot(int(std::clamp<qint64>(ms, 0, longestMs)), this, std::move(work));
}

} // namespace orvelan
