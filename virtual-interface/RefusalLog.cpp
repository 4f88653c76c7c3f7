// The log's limit on refusals.
#include "RefusalLog.h"

namespace orvelan {

// refused() opens an interval and counts what falls inside it; whichever of refused() or keepUp()
// first finds the interval over has the count written out.
RefusalLog::RefusalLog(std::function<void(const QString&)> logLine)
    : log(std::move(logLine))
{
}

void RefusalLog::refused(const QString& line, qint64 nowMs)
{
    if (intervalOpen && nowMs - intervalStartMs < intervalMs) {
        ++unlogged;
        return;
    }
    // Before the new line, so that the old interval's count lands ahead of it.
    summarize();
    intervalOpen = true;
    intervalStartMs = nowMs;
    log(line);
}

void RefusalLog::keepUp(qint64 nowMs)
{
    if (intervalOpen && nowMs - intervalStartMs >= intervalMs) {
        summarize();
        intervalOpen = false;
    }
}

void RefusalLog::summarize()
{
    if (unlogged > 0)
        log(QStringLiteral("%1 more refused in the last %2 s").arg(unlogged).arg(intervalMs / 1000));
    unlogged = 0;
}

} // namespace orvelan
