// The event loop's time for the RDM controllers: a monotonic clock and single-shot timers that die with it.
#include "RdmClock.h"

#include <QTimer>

namespace orvelan {

SteadyRdmClock::SteadyRdmClock(QObject* parent) : QObject(parent)
{
    clock.start();
}

void SteadyRdmClock::after(qint64 ms, std::function<void()> work)
{
    QTimer::singleShot(int(qBound<qint64>(0, ms, 24 * 3600 * 1000)), this, std::move(work));
}

} // namespace orvelan
