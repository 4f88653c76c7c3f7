// The line's rule on a clock of its own: a host's frames at once, the line's rate never exceeded, a repeat each period.
#include "LineRule.h"

#include <QTest>
#include <QVector>

#include <algorithm>

using namespace orvelan;

namespace {

constexpr qint64 second = 1000000;

// What a line made of a host's frames, serviced the way the line's thread does: a datagram that has come is read
// before an output that is due at the same moment, and a wake comes wakeLateUs after the moment it was asked for.
struct Run
{
    QVector<qint64> outputsUs;
    QVector<qint64> delaysUs; // of each host frame that went out, from its arrival
    int repeats = 0;
    quint64 merged = 0;
    bool waitingAtEnd = false;

    qint64 longestGapUs() const
    {
        qint64 longest = 0;
        for (int k = 1; k < outputsUs.size(); ++k)
            longest = std::max(longest, outputsUs[k] - outputsUs[k - 1]);
        return longest;
    }
    int gapsLongerThan(qint64 us) const
    {
        int count = 0;
        for (int k = 1; k < outputsUs.size(); ++k)
            count += outputsUs[k] - outputsUs[k - 1] > us ? 1 : 0;
        return count;
    }
    qint64 longestDelayUs() const { return delaysUs.isEmpty() ? 0 : *std::max_element(delaysUs.begin(), delaysUs.end()); }
};

Run runLine(qint64 periodUs, const QVector<qint64>& arrivalsUs, qint64 endUs, qint64 wakeLateUs = 0)
{
    LineRule rule;
    rule.start(0, periodUs);
    Run run;
    qint64 waitingSinceUs = -1;
    int next = 0;
    for (int guard = 0; guard < 1000000; ++guard) {
        const qint64 wakeUs = rule.dueUs() + wakeLateUs;
        if (next < arrivalsUs.size() && arrivalsUs[next] <= wakeUs) {
            const qint64 nowUs = arrivalsUs[next++];
            if (rule.hostFrame(nowUs)) {
                run.outputsUs.append(nowUs);
                run.delaysUs.append(0);
            } else {
                waitingSinceUs = nowUs; // the newest waits; the one it replaced is merged
            }
            continue;
        }
        if (wakeUs > endUs)
            break;
        const bool fromHost = rule.hostFrameWaits();
        rule.dueOutputMade(wakeUs);
        run.outputsUs.append(wakeUs);
        if (fromHost)
            run.delaysUs.append(wakeUs - waitingSinceUs);
        else
            ++run.repeats;
    }
    run.merged = rule.framesMerged();
    run.waitingAtEnd = rule.hostFrameWaits();
    return run;
}

// A host's frames every intervalUs from firstUs until endUs, each moved by up to jitterUs either way (a fixed
// pseudo-random sequence, so that a failure repeats).
QVector<qint64> hostFrames(qint64 firstUs, qint64 intervalUs, qint64 endUs, qint64 jitterUs = 0)
{
    QVector<qint64> arrivals;
    quint32 state = 12345;
    for (qint64 at = firstUs; at < endUs; at += intervalUs) {
        state = state * 1103515245u + 12345u;
        const qint64 moved = jitterUs == 0 ? 0 : qint64((state >> 8) % quint32(2 * jitterUs + 1)) - jitterUs;
        arrivals.append(std::max(arrivals.isEmpty() ? qint64(0) : arrivals.last(), at + moved));
    }
    return arrivals;
}

} // namespace

class LineRuleTest : public QObject
{
    Q_OBJECT

private slots:
    void hostAtTheLinesPaceGoesOutAtOnce_data();
    void hostAtTheLinesPaceGoesOutAtOnce();
    void slowerHostStillGetsEveryPeriod_data();
    void slowerHostStillGetsEveryPeriod();
    void fasterHostIsMergedAndCounted_data();
    void fasterHostIsMergedAndCounted();
    void neverAboveOneFramePerPeriod_data();
    void neverAboveOneFramePerPeriod();
    void silentLineRepeatsEachPeriod_data();
    void silentLineRepeatsEachPeriod();
    void hostGoneAndNewTimings();
};

void LineRuleTest::hostAtTheLinesPaceGoesOutAtOnce_data()
{
    QTest::addColumn<qint64>("periodUs");
    QTest::addColumn<qint64>("jitterUs");
    QTest::addColumn<qint64>("wakeLateUs");
    QTest::addColumn<qint64>("hiccupUs"); // every 100th frame this late, the next ones back on the host's schedule
    // A frame right behind a late one leaves the rate limiter only the gap between them to spare: the frames after
    // it that come early by more than that wait the difference, never more than their own earliness.
    QTest::addColumn<qint64>("longestDelayUs");
    QTest::newRow("40 a second, period 25 ms") << qint64(25000) << qint64(0) << qint64(0) << qint64(0) << qint64(0);
    QTest::newRow("arrivals 2 ms either way") << qint64(25000) << qint64(2000) << qint64(0) << qint64(0) << qint64(0);
    QTest::newRow("late wakes") << qint64(25000) << qint64(2000) << qint64(300) << qint64(0) << qint64(0);
    QTest::newRow("DMX512-A's shortest frame") << qint64(22676) << qint64(1000) << qint64(100) << qint64(0) << qint64(0);
    QTest::newRow("a frame now and then 10 ms late") << qint64(25000) << qint64(1000) << qint64(0) << qint64(10000) << qint64(0);
    QTest::newRow("a frame now and then 24 ms late") << qint64(25000) << qint64(1000) << qint64(0) << qint64(24000) << qint64(1000);
}

// Every frame goes out the moment it arrives, and nothing else goes out between them: the host paces the line, and a
// frame late by less than a period costs the frames after it nothing (a repeat before it would cost each a wait).
void LineRuleTest::hostAtTheLinesPaceGoesOutAtOnce()
{
    QFETCH(qint64, periodUs);
    QFETCH(qint64, jitterUs);
    QFETCH(qint64, wakeLateUs);
    QFETCH(qint64, hiccupUs);
    QFETCH(qint64, longestDelayUs);
    QVector<qint64> arrivals = hostFrames(7000, periodUs, 20 * second, jitterUs);
    for (int k = 50; k + 1 < arrivals.size(); k += 100)
        arrivals[k] = std::min(arrivals[k] + hiccupUs, arrivals[k + 1]);
    const Run run = runLine(periodUs, arrivals, arrivals.last(), wakeLateUs);
    QCOMPARE(run.delaysUs.size(), arrivals.size());
    QVERIFY2(run.longestDelayUs() <= longestDelayUs, qPrintable(QString::number(run.longestDelayUs())));
    QCOMPARE(run.merged, quint64(0));
    QCOMPARE(run.repeats, 0);
}

void LineRuleTest::slowerHostStillGetsEveryPeriod_data()
{
    QTest::addColumn<qint64>("intervalUs");
    QTest::addColumn<qint64>("firstUs");
    QTest::addColumn<qint64>("catchUpUs"); // the second frame this soon after the first, the rest on its schedule
    QTest::newRow("25 a second") << qint64(40000) << qint64(3000) << qint64(0);
    QTest::newRow("30 a second") << qint64(33333) << qint64(3000) << qint64(0);
    QTest::newRow("10 a second") << qint64(100000) << qint64(3000) << qint64(0);
    QTest::newRow("one a second") << qint64(1000000) << qint64(3000) << qint64(0);
    // A host's timer held up by its opening fires late, and the next tick catches up: two frames 13.5 ms apart, just
    // after a refresh and just after the next.
    QTest::newRow("25 a second, its first tick late") << qint64(40000) << qint64(second + 12000) << qint64(13500);
}

// A host slower than the line: the line still puts out a frame every period (40 a second at 25 ms), at most one
// period late for any of the host's frames, none lost.
void LineRuleTest::slowerHostStillGetsEveryPeriod()
{
    QFETCH(qint64, intervalUs);
    QFETCH(qint64, firstUs);
    QFETCH(qint64, catchUpUs);
    const qint64 periodUs = 25000;
    const qint64 endUs = 20 * second;
    QVector<qint64> arrivals = hostFrames(firstUs + catchUpUs, intervalUs, endUs);
    if (catchUpUs > 0)
        arrivals.prepend(firstUs);
    const Run run = runLine(periodUs, arrivals, endUs);
    QVERIFY2(qAbs(run.outputsUs.size() - int(endUs / periodUs)) <= 1, qPrintable(QString::number(run.outputsUs.size())));
    // The first frames may begin a stream at the line's pace: the repeat after them waits a quarter period more for
    // the next, and no longer.
    QVERIFY2(run.gapsLongerThan(periodUs) <= 1, qPrintable(QString::number(run.gapsLongerThan(periodUs))));
    QVERIFY2(run.longestGapUs() <= periodUs + periodUs / 4, qPrintable(QString::number(run.longestGapUs())));
    QCOMPARE(run.delaysUs.size(), arrivals.size());
    QVERIFY(run.longestDelayUs() <= periodUs);
    QCOMPARE(run.merged, quint64(0));
}

void LineRuleTest::fasterHostIsMergedAndCounted_data()
{
    QTest::addColumn<qint64>("intervalUs");
    QTest::addColumn<qint64>("jitterUs");
    QTest::newRow("100 a second") << qint64(10000) << qint64(0);
    QTest::newRow("100 a second, arrivals 3 ms either way") << qint64(10000) << qint64(3000);
    QTest::newRow("a little faster than the line") << qint64(24500) << qint64(0);
    QTest::newRow("1000 a second") << qint64(1000) << qint64(0);
}

// The line at its limit and never above it, in any stretch of time: at most one frame more than the periods it spans
// (the rate limiter's tolerance). Every frame that did not go out is counted as merged.
void LineRuleTest::fasterHostIsMergedAndCounted()
{
    QFETCH(qint64, intervalUs);
    QFETCH(qint64, jitterUs);
    const qint64 periodUs = 25000;
    const qint64 endUs = 20 * second;
    const QVector<qint64> arrivals = hostFrames(5000, intervalUs, endUs, jitterUs);
    const Run run = runLine(periodUs, arrivals, endUs);
    const int limit = int(endUs / periodUs);
    QVERIFY2(run.outputsUs.size() <= limit + 1 && run.outputsUs.size() >= limit - 1,
             qPrintable(QString::number(run.outputsUs.size())));
    for (int first = 0; first < run.outputsUs.size(); ++first) {
        for (int count = 2; count <= 80 && first + count < run.outputsUs.size(); ++count) {
            const qint64 spanUs = run.outputsUs[first + count] - run.outputsUs[first];
            QVERIFY2(spanUs >= (count - 1) * periodUs,
                     qPrintable(QStringLiteral("%1 outputs within %2 us from %3 us").arg(count + 1).arg(spanUs).arg(run.outputsUs[first])));
        }
    }
    QCOMPARE(run.merged + quint64(run.delaysUs.size()) + (run.waitingAtEnd ? 1 : 0), quint64(arrivals.size()));
    QVERIFY(run.merged > 0);
    QVERIFY(run.longestDelayUs() <= periodUs);
    QVERIFY(run.longestGapUs() <= periodUs);
}

void LineRuleTest::neverAboveOneFramePerPeriod_data()
{
    QTest::addColumn<qint64>("periodUs");
    QTest::addColumn<qint64>("intervalUs");
    QTest::addColumn<qint64>("jitterUs");
    QTest::addColumn<qint64>("wakeLateUs");
    QTest::addColumn<qint64>("firstUs"); // the host's first frame, from the line's start
    // The longest gap between two outputs: a period, or where a host about as fast as the line paces it (its frames no
    // more than a quarter period later than a period apart), the longest gap between two of its frames.
    QTest::addColumn<qint64>("longestGapUs");
    constexpr qint64 shortest = 22676; // DMX512-A's shortest frame
    const struct
    {
        const char* name;
        qint64 periodUs, intervalUs, jitterUs, wakeLateUs, firstUs;
    } cases[] = {
        {"100 a second, shortest timings", shortest, 10000, 0, 0, second},
        {"100 a second, shortest timings, from the line's start", shortest, 10000, 0, 0, 10000},
        {"100 a second, period 25 ms, from the line's start", 25000, 10000, 0, 0, 1000},
        {"100 a second, arrivals 4 ms either way", shortest, 10000, 4000, 0, 10000},
        {"100 a second, late wakes", shortest, 10000, 2000, 700, 10000},
        {"41 a second, period 25 ms", 25000, 24390, 0, 0, 10000},
        {"41 a second, arrivals 3 ms either way", 25000, 24390, 3000, 200, 10000},
        {"41 a second, shortest timings", shortest, 24390, 0, 0, 10000},
        {"39.9 a second, period 25 ms", 25000, 25063, 0, 0, 10000},
        {"39.9 a second, arrivals 2 ms either way", 25000, 25063, 2000, 0, 10000},
        {"39.9 a second, shortest timings", shortest, 25063, 0, 0, 10000},
    };
    for (const auto& c : cases) {
        const qint64 longest = std::max(c.periodUs, c.intervalUs + 2 * c.jitterUs);
        QTest::newRow(c.name) << c.periodUs << c.intervalUs << c.jitterUs << c.wakeLateUs << c.firstUs
                              << longest + c.wakeLateUs;
    }
}

// Ten minutes of a host at a pace of its own: from the line's start on, never more outputs than the periods passed
// plus one, whoever drives it; and never a gap longer than a period, unless a host slower than the line paces it.
void LineRuleTest::neverAboveOneFramePerPeriod()
{
    QFETCH(qint64, periodUs);
    QFETCH(qint64, intervalUs);
    QFETCH(qint64, jitterUs);
    QFETCH(qint64, wakeLateUs);
    QFETCH(qint64, firstUs);
    QFETCH(qint64, longestGapUs);
    const qint64 endUs = 600 * second;
    const QVector<qint64> arrivals = hostFrames(firstUs, intervalUs, endUs, jitterUs);
    const Run run = runLine(periodUs, arrivals, endUs, wakeLateUs);
    for (int k = 0; k < run.outputsUs.size(); ++k) {
        // The (k + 1)th output at t: k + 1 <= t / period + 1.
        QVERIFY2(run.outputsUs[k] >= k * periodUs,
                 qPrintable(QStringLiteral("%1 outputs by %2 us, %3 periods").arg(k + 1).arg(run.outputsUs[k])
                                .arg(double(run.outputsUs[k]) / double(periodUs))));
    }
    QVERIFY2(run.longestGapUs() <= longestGapUs, qPrintable(QString::number(run.longestGapUs())));
    // The line is busy to its limit, or the host's every frame went out.
    if (intervalUs < periodUs)
        QVERIFY(run.outputsUs.size() >= int(endUs / periodUs) - 1);
    else
        QCOMPARE(run.delaysUs.size(), arrivals.size());
    QCOMPARE(run.merged + quint64(run.delaysUs.size()) + (run.waitingAtEnd ? 1 : 0), quint64(arrivals.size()));
}

void LineRuleTest::silentLineRepeatsEachPeriod_data()
{
    QTest::addColumn<qint64>("periodUs");
    QTest::addColumn<qint64>("wakeLateUs");
    QTest::newRow("on time") << qint64(25000) << qint64(0);
    QTest::newRow("late wakes") << qint64(25000) << qint64(3000);
    QTest::newRow("wakes nearly a period late") << qint64(25000) << qint64(24000);
    QTest::newRow("a timer of whole milliseconds") << qint64(22676) << qint64(999);
    QTest::newRow("period 40 ms") << qint64(40000) << qint64(1000);
}

// No host: a repeat every period on an absolute schedule, so that late wakes never slow the pace; a stall of several
// periods skips the repeats it missed rather than making them up in a burst.
void LineRuleTest::silentLineRepeatsEachPeriod()
{
    QFETCH(qint64, periodUs);
    QFETCH(qint64, wakeLateUs);
    const qint64 endUs = 10 * second;
    const Run run = runLine(periodUs, {}, endUs, wakeLateUs);
    QCOMPARE(run.repeats, int((endUs - wakeLateUs) / periodUs));
    QVERIFY(run.longestGapUs() <= periodUs + wakeLateUs);

    LineRule rule;
    rule.start(0, periodUs);
    const qint64 stalledUntilUs = 10 * periodUs + wakeLateUs;
    rule.dueOutputMade(stalledUntilUs);
    QVERIFY(rule.dueUs() > stalledUntilUs);
    QVERIFY(rule.dueUs() <= stalledUntilUs + periodUs);
}

void LineRuleTest::hostGoneAndNewTimings()
{
    LineRule rule;
    rule.start(0, 25000);
    QVERIFY(rule.hostFrame(10000));
    // A host's first frames: the repeat waits a quarter period more, for a next frame at the line's pace.
    QCOMPARE(rule.dueUs(), qint64(10000 + 25000 + 25000 / 4));
    QVERIFY(rule.hostFrame(35000));
    QCOMPARE(rule.dueUs(), qint64(35000 + 25000 + 25000 / 4));
    // Two frames after its first at the line's pace: the next repeat gives the host's next frame a whole period more.
    QVERIFY(rule.hostFrame(60000));
    QCOMPARE(rule.dueUs(), qint64(60000 + 2 * 25000));
    // Its session ends: a repeat every period again.
    rule.hostGone();
    QCOMPARE(rule.dueUs(), qint64(85000));
    rule.dueOutputMade(85000);
    QCOMPARE(rule.dueUs(), qint64(110000));
    // New timings: one new period after the previous output.
    rule.setPeriod(40000);
    QCOMPARE(rule.dueUs(), qint64(125000));
    // Right after a repeat, a host's frame still goes at once, once: a second one waits for its moment.
    QVERIFY(rule.hostFrame(86000));
    QVERIFY(!rule.hostFrame(87000));
    QVERIFY(rule.hostFrameWaits());
    QVERIFY(!rule.hostFrame(88000));
    QCOMPARE(rule.framesMerged(), quint64(1));
    QCOMPARE(rule.dueUs(), qint64(125000));
}

QTEST_GUILESS_MAIN(LineRuleTest)
#include "tst_linerule.moc"
