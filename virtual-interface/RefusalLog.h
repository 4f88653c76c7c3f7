// How refusals reach the log: a flood of wrong keys or refused requests must not become a flood of log lines.
#pragma once

#include <QString>

#include <functional>

namespace orvelan {

// One line for the first refusal of an interval, then one summary line for the rest once the interval is over; on a
// clock handed in, in milliseconds.
class RefusalLog
{
public:
    static constexpr qint64 intervalMs = 10000;

    explicit RefusalLog(std::function<void(const QString&)> log);

    void refused(const QString& line, qint64 nowMs);
    // Looked at now and then (at each output): the summary is written once its interval is over, even if nothing
    // else is refused.
    void keepUp(qint64 nowMs);

private:
    void summarize();

    std::function<void(const QString&)> log;
    bool intervalOpen = false;
    qint64 intervalStartMs = 0;
    int unlogged = 0;
};

} // namespace orvelan
