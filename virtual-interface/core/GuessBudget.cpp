// A generic cell rate algorithm: each wrong key moves the moment the budget is whole one interval later; a key is
// checked while that moment is less than a whole burst away.
#include "GuessBudget.h"

namespace orvelan {

GuessBudget::GuessBudget(Limits chosen, qint64 debtMs, qint64 nowMs)
    : limits(chosen)
    , wholeAtMs(nowMs + qBound<qint64>(0, debtMs, qint64(qMax(1, chosen.burst)) * chosen.intervalMs))
{
    limits.burst = qMax(1, limits.burst);
}

qint64 GuessBudget::waitMs(qint64 nowMs) const
{
    return qMax<qint64>(0, wholeAtMs - qint64(limits.burst - 1) * limits.intervalMs - nowMs);
}

void GuessBudget::spend(qint64 nowMs)
{
    wholeAtMs = qMax(wholeAtMs, nowMs) + limits.intervalMs;
}

qint64 GuessBudget::debtMs(qint64 nowMs) const
{
    return qMax<qint64>(0, wholeAtMs - nowMs);
}

} // namespace orvelan
