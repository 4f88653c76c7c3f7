// The interface's budget of wrong keys, on a clock handed in: its burst, its pace, and what a restart keeps.
#include "core/GuessBudget.h"

#include <QTest>

using orvelan::GuessBudget;

class GuessBudgetTest : public QObject
{
    Q_OBJECT

private slots:
    void aBurstThenOneAnInterval();
    void aFourDigitKeyTakesDays();
    void aRestartGivesNothingBack();
};

namespace {

constexpr qint64 minute = 60000;

// Spends every check the budget allows from startMs on, one as soon as it is allowed, until count are spent; the
// moment of the last.
qint64 spendAsFastAsAllowed(GuessBudget& budget, qint64 startMs, int count)
{
    qint64 nowMs = startMs;
    for (int spent = 0; spent < count; ++spent) {
        nowMs += budget.waitMs(nowMs);
        if (!budget.mayCheck(nowMs))
            return -1;
        budget.spend(nowMs);
    }
    return nowMs;
}

} // namespace

void GuessBudgetTest::aBurstThenOneAnInterval()
{
    GuessBudget budget({10, minute});
    for (int n = 0; n < 10; ++n) {
        QVERIFY2(budget.mayCheck(1000), qPrintable(QString::number(n)));
        budget.spend(1000);
    }
    QVERIFY(!budget.mayCheck(1000));
    QCOMPARE(budget.waitMs(1000), minute);
    QVERIFY(!budget.mayCheck(1000 + minute - 1));
    QVERIFY(budget.mayCheck(1000 + minute));
    budget.spend(1000 + minute);
    QCOMPARE(budget.waitMs(1000 + minute), minute);
    // Time that passes refills it, never beyond the burst.
    QVERIFY(budget.mayCheck(1000 + 100 * minute));
    QCOMPARE(budget.debtMs(1000 + 100 * minute), 0);
    QCOMPARE(spendAsFastAsAllowed(budget, 1000 + 100 * minute, 10), 1000 + 100 * minute);
    QVERIFY(!budget.mayCheck(1000 + 100 * minute));
}

// 9,000 four-digit keys (1000-9999): on average half of them are tried before the right one.
void GuessBudgetTest::aFourDigitKeyTakesDays()
{
    GuessBudget budget;
    const qint64 day = 24 * 60 * minute;
    const qint64 halfTriedAt = spendAsFastAsAllowed(budget, 0, 4500);
    QVERIFY2(halfTriedAt >= day, qPrintable(QString::number(halfTriedAt)));
    // And within a day, what an attacker gets is the burst and one a minute.
    GuessBudget fresh;
    int checkedInADay = 0;
    qint64 nowMs = 0;
    while (nowMs < day && fresh.mayCheck(nowMs)) {
        fresh.spend(nowMs);
        ++checkedInADay;
        nowMs += fresh.waitMs(nowMs);
    }
    QCOMPARE(checkedInADay, 10 + 1440 - 1);
}

// What is owed is kept with the memory and owed again from the restart on (its monotonic clock starts again),
// however long the interface was off: an attacker who can restart it gains nothing.
void GuessBudgetTest::aRestartGivesNothingBack()
{
    GuessBudget before;
    QVERIFY(spendAsFastAsAllowed(before, 50000, 10) == 50000);
    const qint64 kept = before.debtMs(50000);
    QCOMPARE(kept, 10 * minute);
    GuessBudget after({}, kept, 0);
    QVERIFY(!after.mayCheck(0));
    QCOMPARE(after.waitMs(0), minute);
    // A debt beyond a whole burst (a damaged or altered file) is no longer than a whole burst.
    GuessBudget huge({}, 1000 * minute, 0);
    QCOMPARE(huge.waitMs(0), minute);
}

QTEST_GUILESS_MAIN(GuessBudgetTest)
#include "tst_guessbudget.moc"
