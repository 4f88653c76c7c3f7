// How many wrong keys an interface checks, from every source together: a burst, then one per interval. No number of
// addresses widens it, and what is owed survives a restart. The same rule, with limits of its own, paces each paired
// host's Hellos and its wrong proofs.
#pragma once

#include <QtGlobal>

namespace orvelan {

// A burst of 10, then one a minute: 1,450 wrong keys a day, so half of 9,000 four-digit keys takes over three days.
struct GuessLimits
{
    int burst = 10;
    qint64 intervalMs = 60000;
};

class GuessBudget
{
public:
    using Limits = GuessLimits;

    // debtMs: what was owed when the interface last kept it (debtMs below), counted from nowMs: a restart gives
    // nothing back. Clocks are milliseconds of one monotonic clock, handed in.
    explicit GuessBudget(Limits limits = {}, qint64 debtMs = 0, qint64 nowMs = 0);

    // True when a key may be checked now.
    bool mayCheck(qint64 nowMs) const { return waitMs(nowMs) == 0; }
    // How long until a key may be checked; 0 when one may be now.
    qint64 waitMs(qint64 nowMs) const;
    // A checked key was wrong.
    void spend(qint64 nowMs);
    // What is owed at nowMs (at most burst intervals): kept with the interface's memory.
    qint64 debtMs(qint64 nowMs) const;

private:
    Limits limits;
    // When the budget is whole again (the generic cell rate algorithm's theoretical arrival time).
    qint64 wholeAtMs;
};

} // namespace orvelan
