// The bench's measuring code: percentiles, verdicts over rounds, and the receiver's gap, loss and latency accounting
// on made-up captures whose answers are known.
#include "ArtDmx.h"
#include "DmxCapture.h"
#include "Measure.h"
#include "SacnData.h"

#include <QTest>
#include <QUdpSocket>

#include <cmath>

using namespace orvelan::bench;

// Lets QVector<Arrival> and QVector<Change> travel through QVariant, which the test tables use for
// their columns. The declarations must stand at global scope, ahead of the first use.
Q_DECLARE_METATYPE(Arrival)
Q_DECLARE_METATYPE(Change)

namespace {

// Nanoseconds in a millisecond: arrival and change times are kept in nanoseconds, while the tables
// below are written in milliseconds.
constexpr qint64 ms = 1000000;

// Builds a full universe of 512 levels with the given level in channel 1 and zero in the others.
// Sequence 0 makes an unnumbered packet, as in Art-Net.
Arrival frame(qint64 atMs, quint8 sequence, quint8 level = 0, quint16 portAddress = 0)
{
    return {atMs * ms, sequence, portAddress, QByteArray(1, char(level)) + QByteArray(511, '\0')};
}

// Leaves the figure's delivery flags and ceiling at their defaults; deliveryAndCeilingVerdicts()
// sets those itself.
Figure figureOf(const QVector<double>& values, const QVector<double>& baselines, const QString& target, bool summed = false)
{
    Figure figure = measuredFigure(QStringLiteral("f"), values, baselines, target);
    figure.summed = summed;
    return figure;
}

// A frame numbered in channels 1 and 2, as a host's frames job numbers them, arriving at atUs.
Arrival numbered(qint64 atUs, int number, quint16 portAddress = 0)
{
    // The high byte goes in channel 1 and the low byte in channel 2, so frame 300 carries 1 and
    // 44. The sequence is 0, which leaves the levels as the only numbering.
    return {atUs * 1000, 0, portAddress, QByteArray(1, char(number >> 8)) + char(number & 0xff) + QByteArray(510, '\0')};
}

} // namespace

// Qt Test runs each private slot as a test. Where a slot has a partner with the suffix _data, the
// partner fills a table first and the slot then runs once for each row, so the two names must stay
// in step, and so must the column names and types that QFETCH asks for.
class MeasureTest : public QObject
{
    Q_OBJECT

private slots:
    void percentiles_data();
    void percentiles();
    void spreads();
    void gapsAndLosses_data();
    void gapsAndLosses();
    void latencies_data();
    void latencies();
    void verdicts_data();
    void verdicts();
    void deliveries_data();
    void deliveries();
    void deliveryAndCeilingVerdicts_data();
    void deliveryAndCeilingVerdicts();
    void paceTarget_data();
    void paceTarget();
    void paceTargetWithItsUncertainty();
    void fittedRates_data();
    void fittedRates();
    void perFrameAndPerMinute();
    void sacnReader();
    void artDmxCodec();
    void captureKeepsKernelTimes();
};

// The expected values are samples from the set, not interpolations: the median of 1 to 100 is 50
// here, not 50.5. For p99 of ten samples the rank is 9.9, taken up to the tenth, hence the
// largest.
void MeasureTest::percentiles_data()
{
    QTest::addColumn<QVector<double>>("samples");
    QTest::addColumn<double>("p");
    QTest::addColumn<double>("expected");
    QVector<double> hundred;
    for (int i = 100; i >= 1; --i)
        hundred.append(i); // unsorted on purpose
    QTest::newRow("p50 of 1..100") << hundred << 50.0 << 50.0;
    QTest::newRow("p99 of 1..100") << hundred << 99.0 << 99.0;
    QTest::newRow("p100 is the largest") << hundred << 100.0 << 100.0;
    QTest::newRow("p0 is the smallest") << hundred << 0.0 << 1.0;
    QTest::newRow("p99 of ten takes the largest") << QVector<double>{5, 1, 9, 3, 7, 2, 8, 4, 6, 10} << 99.0 << 10.0;
    QTest::newRow("one sample") << QVector<double>{42} << 99.0 << 42.0;
}

void MeasureTest::percentiles()
{
    QFETCH(QVector<double>, samples);
    QFETCH(double, p);
    QFETCH(double, expected);
    QCOMPARE(percentile(samples, p), expected);
}

// Spread is the range over the median: for 9, 11 and 10 that is 2 / 10 = 0.2. With 0, 0 and 1 the
// median is zero and the range is not, so infinity is expected. Unlike percentile(), median()
// averages the middle two of an even count: 1, 2, 3, 4 gives 2.5.
void MeasureTest::spreads()
{
    QVERIFY(std::isnan(percentile({}, 50)));
    QCOMPARE(median({3, 1, 2}), 2.0);
    QCOMPARE(median({4, 1, 3, 2}), 2.5);
    QCOMPARE(spread({10, 10, 10}), 0.0);
    QCOMPARE(spread({9, 11, 10}), 0.2);
    QCOMPARE(spread({7}), 0.0);
    QVERIFY(std::isinf(spread({0, 0, 1})));
}

// The nominal period is 40 ms in every row. A loss can show in the sequence, in the gap or in
// both, and one missing frame that shows in both is to count once.
void MeasureTest::gapsAndLosses_data()
{
    QTest::addColumn<QVector<Arrival>>("arrivals");
    QTest::addColumn<int>("frames");
    QTest::addColumn<int>("lost");
    QTest::addColumn<double>("largestGapMs");
    QTest::newRow("steady") << QVector<Arrival>{frame(0, 1), frame(40, 2), frame(80, 3), frame(121, 4)} << 4 << 0 << 41.0;
    // The sequence goes from 4 to 6 and the gap is 80 ms, two periods. Both point to the same
    // frame, so the loss is 1 and not 2.
    QTest::newRow("one missing: the sequence jumps and the gap doubles")
        << QVector<Arrival>{frame(0, 3), frame(40, 4), frame(120, 6), frame(160, 7)} << 4 << 1 << 80.0;
    // The number after 255 is 1, because 0 means unnumbered in Art-Net; a reader that expected 0
    // would see a loss here.
    QTest::newRow("sequence wraps from 255 to 1")
        << QVector<Arrival>{frame(0, 254), frame(40, 255), frame(80, 1), frame(120, 2)} << 4 << 0 << 40.0;
    QTest::newRow("missing across the wrap") << QVector<Arrival>{frame(0, 254), frame(40, 255), frame(120, 2)} << 3 << 1 << 80.0;
    // 120 ms is three periods, so two frames are missing between the last two arrivals.
    QTest::newRow("unnumbered: the gap alone tells")
        << QVector<Arrival>{frame(0, 0), frame(40, 0), frame(160, 0)} << 3 << 2 << 120.0;
    // The numbers run on without a hole, yet 80 ms is two periods, so one frame counts as lost.
    QTest::newRow("numbered on, but the sender skipped a tick")
        << QVector<Arrival>{frame(0, 1), frame(40, 2), frame(120, 3)} << 3 << 1 << 80.0;
    // 55 ms is 1.375 periods, nearer to one than to two, so no frame is missing.
    QTest::newRow("a late frame is a long gap, not a loss")
        << QVector<Arrival>{frame(0, 1), frame(55, 2), frame(80, 3)} << 3 << 0 << 55.0;
    // Sequence 9 at 20 ms belongs to port address 1. Counting it would split the 40 ms gap and
    // break the run from 1 to 2.
    QTest::newRow("another universe is not counted")
        << QVector<Arrival>{frame(0, 1), frame(20, 9, 0, 1), frame(40, 2)} << 2 << 0 << 40.0;
}

// Every row has at least one frame on port address 0, so the gaps number one fewer than the
// frames. The 100th percentile picks the largest gap.
void MeasureTest::gapsAndLosses()
{
    QFETCH(QVector<Arrival>, arrivals);
    QFETCH(int, frames);
    QFETCH(int, lost);
    QFETCH(double, largestGapMs);
    const GapReport report = accountGaps(arrivals, 0, 40);
    QCOMPARE(report.frames, frames);
    QCOMPARE(report.lost, lost);
    QCOMPARE(report.gapsMs.size(), frames - 1);
    QCOMPARE(percentile(report.gapsMs, 100), largestGapMs);
}

// Each change is a time and the level set then; each expected latency is the wait until the first
// later frame that carries that level. Changes that find no such frame add to the missed count and
// give no latency.
void MeasureTest::latencies_data()
{
    QTest::addColumn<QVector<Change>>("changes");
    QTest::addColumn<QVector<Arrival>>("arrivals");
    QTest::addColumn<QVector<double>>("latencies");
    QTest::addColumn<int>("missed");
    // Channel 1 shows 10 at 0 and 40 ms, 20 at 80 and 120 ms, 30 at 160 and 200 ms.
    const QVector<Arrival> steady{frame(0, 1, 10), frame(40, 2, 10), frame(80, 3, 20), frame(120, 4, 20),
                                  frame(160, 5, 30), frame(200, 6, 30)};
    // 20 is set at 65 ms and seen at 80, which is 15 ms; 30 is set at 150 and seen at 160, which
    // is 10 ms.
    QTest::newRow("each change in the next frame")
        << QVector<Change>{{65 * ms, 20}, {150 * ms, 30}} << steady << QVector<double>{15, 10} << 0;
    // The frame at 0 ms already holds 10 but came before the change at 5 ms, so the frame at 40 ms
    // counts: 35 ms.
    QTest::newRow("a frame with the value before the change does not count")
        << QVector<Change>{{5 * ms, 10}} << steady << QVector<double>{35} << 0;
    // No frame carries 25 before 30 takes over at 150 ms, so only the second change has a latency.
    QTest::newRow("a change overtaken by the next is missed")
        << QVector<Change>{{65 * ms, 25}, {150 * ms, 30}} << steady << QVector<double>{10} << 1;
    // The change to 40 at 190 ms has until 290 ms, and no frame in the capture carries that level.
    QTest::newRow("the last change past its deadline is missed")
        << QVector<Change>{{150 * ms, 30}, {190 * ms, 40}} << steady << QVector<double>{10} << 1;
    QTest::newRow("nothing arrived at all") << QVector<Change>{{10 * ms, 1}, {20 * ms, 2}} << QVector<Arrival>{}
                                            << QVector<double>{} << 2;
}

// Exact comparison of the latencies works because every row uses whole milliseconds; deliveries()
// has fractions and needs a tolerance.
void MeasureTest::latencies()
{
    QFETCH(QVector<Change>, changes);
    QFETCH(QVector<Arrival>, arrivals);
    QFETCH(QVector<double>, latencies);
    QFETCH(int, missed);
    const LatencyReport report = matchChanges(changes, arrivals, 0, 1, 100 * ms);
    QCOMPARE(report.latenciesMs, latencies);
    QCOMPARE(report.missed, missed);
}

// Each vector holds one number per round. A value clause has to hold in every round. A ratio
// clause is judged on the ratio of the medians and on each round's own ratio, and rounds that fall
// on both sides of the bound give "unstable". The ratio column is 0 in the rows without a usable
// baseline.
void MeasureTest::verdicts_data()
{
    QTest::addColumn<QVector<double>>("values");
    QTest::addColumn<QVector<double>>("baselines");
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("summed");
    QTest::addColumn<QString>("verdict");
    QTest::addColumn<double>("ratio");
    QTest::newRow("value within target") << QVector<double>{41, 41.5, 41.2} << QVector<double>{} << "<= 42" << false << "met" << 0.0;
    QTest::newRow("value over target") << QVector<double>{43, 43.5, 43.2} << QVector<double>{} << "<= 42" << false << "missed" << 0.0;
    // 41 is within 42, but 41 / 40 = 1.025 is over 1.02, and one failed clause is enough.
    QTest::newRow("both clauses must hold")
        << QVector<double>{41, 41, 41} << QVector<double>{40, 40, 40} << "<= 42 and ratio <= 1.02" << false << "missed" << 1.025;
    // The rounds' own ratios are 1.5, 1.476 and 1.455, all within the bound, so the verdict is not
    // unstable.
    QTest::newRow("ratio of medians") << QVector<double>{30, 31, 32} << QVector<double>{20, 21, 22} << "ratio <= 1.5" << false
                                      << "met" << 31.0 / 21.0;
    QTest::newRow("rounds far apart, each within the target: met")
        << QVector<double>{10, 14, 10} << QVector<double>{10, 10, 10} << "ratio <= 2" << false << "met" << 1.0;
    // The median, 41.5, would pass; the round at 43 decides.
    QTest::newRow("a value target is judged on the worst round: one round over it misses")
        << QVector<double>{41, 43, 41.5} << QVector<double>{} << "<= 42" << false << "missed" << 0.0;
    QTest::newRow("a lower bound on values: the smallest round decides")
        << QVector<double>{44.1, 43.2, 44.0} << QVector<double>{} << ">= 43.5" << false << "missed" << 0.0;
    // The ratios are 1, 41 / 39 = 1.051 and 1, so the middle round crosses 1.02 while the medians
    // give exactly 1.
    QTest::newRow("values met in every round, ratios on both sides: unstable")
        << QVector<double>{40, 41, 40} << QVector<double>{40, 39, 40} << "<= 42 and ratio <= 1.02" << false << "unstable" << 1.0;
    // A failed value clause outranks the ratios: each ratio is 1, yet 43 is over 42 and the
    // verdict is a plain miss.
    QTest::newRow("ratios met in every round, one value over its bound: missed")
        << QVector<double>{40, 43, 40} << QVector<double>{40, 43, 40} << "<= 42 and ratio <= 1.02" << false << "missed" << 1.0;
    // The last round's ratio is 40 / 22 = 1.82, against 1.48 for the medians.
    QTest::newRow("the median meets, one round's ratio does not: unstable")
        << QVector<double>{30, 31, 40} << QVector<double>{20, 21, 22} << "ratio <= 1.5" << false << "unstable" << 31.0 / 21.0;
    // The rounds' ratios run from 155 to 300 because the baselines are tiny. The target names no
    // ratio, so they have no say.
    QTest::newRow("a value target looks at the values' spread, not the ratios'")
        << QVector<double>{60, 61, 62} << QVector<double>{0.2, 0.3, 0.4} << "<= 200" << false << "met" << 61.0 / 0.3;
    // A summed figure adds its rounds, here to 1, where the median of 0 would hide the loss.
    QTest::newRow("a loss in any round misses") << QVector<double>{0, 1, 0} << QVector<double>{} << "<= 0" << true << "missed" << 0.0;
    QTest::newRow("no loss in any round") << QVector<double>{0, 0, 0} << QVector<double>{} << "<= 0" << true << "met" << 0.0;
    // An empty set of rounds counts against the target instead of leaving it unjudged.
    QTest::newRow("nothing measured misses") << QVector<double>{} << QVector<double>{} << "<= 45" << false << "missed" << 0.0;
    // A median baseline of zero allows no division, so the ratio is reported as 0 and the target
    // is missed.
    QTest::newRow("a baseline of nothing cannot meet a ratio")
        << QVector<double>{5, 5} << QVector<double>{0, 0} << "ratio >= 1" << false << "missed" << 0.0;
    QTest::newRow("no target, no verdict") << QVector<double>{1, 2} << QVector<double>{} << "" << false << "-" << 0.0;
}

void MeasureTest::verdicts()
{
    QFETCH(QVector<double>, values);
    QFETCH(QVector<double>, baselines);
    QFETCH(QString, target);
    QFETCH(bool, summed);
    QFETCH(QString, verdict);
    QFETCH(double, ratio);
    const Figure figure = figureOf(values, baselines, target, summed);
    const Verdict judged = judge(figure);
    QCOMPARE(judged.verdict, verdict);
    QCOMPARE(judged.ratio, ratio);
    // The printed line keeps its eight tab-separated columns for every kind of figure, even one
    // without baselines or target. Code that picks columns by position, as
    // deliveryAndCeilingVerdicts() does, depends on that.
    QCOMPARE(line(figure).split(QLatin1Char('\t')).size(), 8);
}

// The host sent frames 1, 2, 3 at 0, 25 and 50 ms.
void MeasureTest::deliveries_data()
{
    // Arrivals are given in microseconds and hand-offs in milliseconds after the host sent that
    // frame. Frame 2 arriving at 25400 us was sent at 25 ms, so its hand-off is 0.4 ms.
    QTest::addColumn<QVector<Arrival>>("arrivals");
    QTest::addColumn<int>("delivered");
    QTest::addColumn<QVector<double>>("handOffMs");
    QTest::newRow("each frame out as it came")
        << QVector<Arrival>{numbered(300, 1), numbered(25400, 2), numbered(50200, 3)} << 3 << QVector<double>{0.3, 0.4, 0.2};
    // Frame 3 is still measured from its own sending at 50 ms, so the hole before it does not
    // lengthen its hand-off.
    QTest::newRow("a node that merged frame 2 into 3 did not deliver it")
        << QVector<Arrival>{numbered(300, 1), numbered(50200, 3)} << 2 << QVector<double>{0.3, 0.2};
    // The repeat of frame 1 at 25300 us adds nothing. Frame 2 first shows at 26000 us, 1.0 ms
    // after it was sent, and frame 3 at 50100 us, 0.1 ms after.
    QTest::newRow("repeats of a frame: its first packet is its hand-off")
        << QVector<Arrival>{numbered(300, 1), numbered(25300, 1), numbered(26000, 2), numbered(50100, 3), numbered(75100, 3)}
        << 3 << QVector<double>{0.3, 1.0, 0.1};
    // Number 3 turns up at 0.1 ms but was sent at 50 ms. Matching it would give a negative
    // hand-off, so frame 3 counts as undelivered.
    QTest::newRow("a packet carrying a number before the host sent it is an earlier run's")
        << QVector<Arrival>{numbered(100, 3), numbered(300, 1), numbered(25400, 2)} << 2 << QVector<double>{0.3, 0.4};
    // Frame 3 arrives 100.001 ms after its sending, one microsecond past the deadline of 100 ms.
    QTest::newRow("later than the deadline is not delivered")
        << QVector<Arrival>{numbered(300, 1), numbered(25400, 2), numbered(50000 + 100001, 3)} << 2 << QVector<double>{0.3, 0.4};
    QTest::newRow("another universe's packets are not this one's")
        << QVector<Arrival>{numbered(300, 1), numbered(25400, 2, 1), numbered(50200, 3)} << 2 << QVector<double>{0.3, 0.2};
}

void MeasureTest::deliveries()
{
    QFETCH(QVector<Arrival>, arrivals);
    QFETCH(int, delivered);
    QFETCH(QVector<double>, handOffMs);
    // The second member of each Change is the frame number here, the same one that numbered()
    // spreads over channels 1 and 2.
    const QVector<Change> sent{{0, 1}, {25 * ms, 2}, {50 * ms, 3}};
    const DeliveryReport report = accountDelivery(sent, arrivals, 0, 100 * ms);
    QCOMPARE(report.sent, 3);
    QCOMPARE(report.delivered, delivered);
    // The sizes must match before the loop indexes both vectors; QCOMPARE leaves the function when
    // they differ.
    QCOMPARE(report.handOffMs.size(), handOffMs.size());
    for (int i = 0; i < handOffMs.size(); ++i)
        QVERIFY2(qAbs(report.handOffMs[i] - handOffMs[i]) < 1e-9, qPrintable(QString::number(report.handOffMs[i])));
}

// A node's CPU verdict counts only when it delivered every frame, and a sweep with both sides at its top judges
// nothing.
void MeasureTest::deliveryAndCeilingVerdicts_data()
{
    // The complete column has one flag per round, true when every frame was delivered; an empty
    // vector means delivery was not checked. A ceiling of 0 means the figure has none. The ratio
    // is expected as printed text with three decimals.
    QTest::addColumn<QVector<double>>("values");
    QTest::addColumn<QVector<double>>("baselines");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QVector<bool>>("complete");
    QTest::addColumn<double>("ceiling");
    QTest::addColumn<QString>("verdict");
    QTest::addColumn<QString>("ratioColumn");
    const QVector<double> olad{10, 10, 10};
    QTest::newRow("every frame delivered, under half of olad's: met")
        << QVector<double>{4, 4.5, 4.2} << olad << "ratio <= 0.5" << QVector<bool>{true, true, true} << 0.0 << "met" << "0.420";
    // The ratio of 0.3 is well within 0.5, but the second round dropped frames, and CPU time saved
    // that way does not count.
    QTest::newRow("a round that merged frames misses, however light")
        << QVector<double>{3, 3, 3} << olad << "ratio <= 0.5" << QVector<bool>{true, false, true} << 0.0 << "missed" << "0.300";
    QTest::newRow("merged frames in every round")
        << QVector<double>{2, 2, 2} << olad << "ratio <= 0.5" << QVector<bool>{false, false, false} << 0.0 << "missed" << "0.200";
    QTest::newRow("no delivery checked: the ratio alone")
        << QVector<double>{6, 6, 6} << olad << "ratio <= 0.5" << QVector<bool>{} << 0.0 << "missed" << "0.600";
    // When both sides reach the top of the sweep, a ratio of 1 would only show where the sweep
    // ended, so the column carries words instead of a number.
    QTest::newRow("both at the ceiling in every round: no ratio, no verdict")
        << QVector<double>{12800, 12800} << QVector<double>{12800, 12800} << "ratio >= 1.0" << QVector<bool>{} << 12800.0 << "-"
        << "both at the ceiling";
    // The medians are 12800 and 9600, which gives 1.333. The rounds' ratios are 2 and 1, both on
    // the right side of the bound.
    QTest::newRow("ours at the ceiling, OLA below it once: judged")
        << QVector<double>{12800, 12800} << QVector<double>{6400, 12800} << "ratio >= 1.0" << QVector<bool>{} << 12800.0 << "met"
        << "1.333";
    QTest::newRow("OLA at the ceiling, ours below it: missed")
        << QVector<double>{6400, 6400} << QVector<double>{12800, 12800} << "ratio >= 1.0" << QVector<bool>{} << 12800.0 << "missed"
        << "0.500";
    // The rounds' ratios are 1 and 0.5, one on each side of the bound. That makes the verdict
    // unstable even though the medians' 9600 / 12800 = 0.75 fails.
    QTest::newRow("both at the ceiling in one round of two: judged")
        << QVector<double>{12800, 6400} << QVector<double>{12800, 12800} << "ratio >= 1.0" << QVector<bool>{} << 12800.0
        << "unstable" << "0.750";
}

void MeasureTest::deliveryAndCeilingVerdicts()
{
    QFETCH(QVector<double>, values);
    QFETCH(QVector<double>, baselines);
    QFETCH(QString, target);
    QFETCH(QVector<bool>, complete);
    QFETCH(double, ceiling);
    QFETCH(QString, verdict);
    QFETCH(QString, ratioColumn);
    Figure figure = figureOf(values, baselines, target);
    figure.complete = complete;
    figure.ceiling = ceiling;
    QCOMPARE(judge(figure).verdict, verdict);
    const QStringList columns = line(figure).split(QLatin1Char('\t'));
    // value() returns an empty string for a column that is not there, so a short line fails the
    // comparison instead of reading out of range.
    QCOMPARE(columns.value(3), ratioColumn);
    QCOMPARE(columns.value(5), verdict);
}

// The line's limit from DMX512-A's own figures: break 92 us, mark after break 12 us, 513 slots of 44 us.
void MeasureTest::paceTarget_data()
{
    // The shortest frame is 92 + 12 + 513 * 44 = 22676 us, or 44.0995 frames a second. The target
    // accepts rates from a thousandth below that, about 44.0554, up to the limit itself; a faster
    // line would be breaking the standard's minimum timings.
    QTest::addColumn<double>("fps");
    QTest::addColumn<QString>("verdict");
    QTest::newRow("at the limit") << 1e6 / 22676 << "met";
    QTest::newRow("a hair under it") << 44.0990 << "met";
    QTest::newRow("a thousandth under it") << 44.0560 << "met";
    QTest::newRow("more than a thousandth under it") << 44.0550 << "missed";
    QTest::newRow("above it, by five millionths") << 44.0997 << "missed";
    QTest::newRow("a line paced by a full 23 ms") << 1e6 / 23000 << "missed";
}

// Above the limit by less than the measurement can tell: three standard errors of the fit are added to the bound.
void MeasureTest::paceTargetWithItsUncertainty()
{
    // The margin of 0.0002 is added to the upper bound as it stands, from 44.0994885 to
    // 44.0996885; the lower bound does not move. The call is qualified because the plain name
    // would find this class's own test slot.
    const QString target = orvelan::bench::paceTarget(lineLimitFps(), 0.0002);
    QCOMPARE(target, QStringLiteral(">= 44.0553889 and <= 44.0996885"));
    QCOMPARE(judge(figureOf({44.0996, 44.0995}, {}, target)).verdict, QStringLiteral("met"));
    // The second round is within the bounds, but 44.0997 is over the upper one, and a value target
    // needs every round.
    QCOMPARE(judge(figureOf({44.0997, 44.0995}, {}, target)).verdict, QStringLiteral("missed"));
}

void MeasureTest::paceTarget()
{
    QFETCH(double, fps);
    QFETCH(QString, verdict);
    // Pins the constant to a literal, so that a changed break, mark or slot time shows up here and
    // not only as shifted verdicts.
    QCOMPARE(dmx512a::shortestFrameUs, 22676);
    QVERIFY(qAbs(lineLimitFps() - 44.0995) < 0.0001);
    const QString target = orvelan::bench::paceTarget(lineLimitFps());
    // The bounds are rounded outwards in the seventh decimal. The limit is 44.09948845 and is
    // written as 44.0994885, so a rate exactly at the limit still meets the target.
    QCOMPARE(target, QStringLiteral(">= 44.0553889 and <= 44.0994885"));
    QCOMPARE(judge(figureOf({fps, fps}, {}, target)).verdict, verdict);
}

// Arrival times are in nanoseconds. Each row gives the rate expected from a line fitted through
// all the times and the standard error of that rate.
void MeasureTest::fittedRates_data()
{
    QTest::addColumn<QVector<qint64>>("times");
    QTest::addColumn<double>("fps");
    QTest::addColumn<double>("standardErrorFps");
    QVector<qint64> shortest, jitteredEnds, fortyWithLateWakes, eitherWay;
    // 441 times make 440 intervals, just under 10 s of frames at 22.676 ms each.
    for (int i = 0; i < 441; ++i) {
        // The series starts at one second, not at zero: the offset must not change the rate.
        shortest.append(1000000000LL + i * 22676000LL);
        // The first frame 100 us late and the last 100 us early: first-to-last would say 44.1015.
        jitteredEnds.append(i * 22676000LL + (i == 0 ? 100000 : i == 440 ? -100000 : 0));
        // Every fifth wake 80 us late, on an absolute schedule that the late wakes do not slow.
        fortyWithLateWakes.append(i * 25000000LL + (i % 5 == 2 ? 80000 : 0));
        // 100 us early and late in turn: 1.65 ppm of the rate is what 10 s of such frames cannot tell.
        eitherWay.append(i * 22676000LL + (i % 2 == 1 ? 100000 : -100000));
    }
    QTest::newRow("DMX512-A's shortest frames") << shortest << 1e6 / 22676 << 0.0;
    // With all 441 points weighed, the two shifted ends move the fitted rate by only about
    // 0.00001, well inside the test's tolerance of 0.0001.
    QTest::newRow("the two end frames off") << jitteredEnds << 44.0995 << 0.0000049;
    QTest::newRow("late wakes on a 25 ms schedule") << fortyWithLateWakes << 40.0 << 0.0000192;
    QTest::newRow("100 us either way in turn") << eitherWay << 44.0995 << 0.0000729;
    // A single time has no interval to fit, and both the rate and its error are expected as 0.
    QTest::newRow("one frame is no rate") << QVector<qint64>{5} << 0.0 << 0.0;
}

void MeasureTest::fittedRates()
{
    QFETCH(QVector<qint64>, times);
    QFETCH(double, fps);
    QFETCH(double, standardErrorFps);
    // Starts at an impossible value, so a fit that returned without setting the error would fail
    // the check below, even in the rows that expect 0.
    double error = -1;
    const double fitted = fittedRateFps(times, &error);
    QVERIFY2(qAbs(fitted - fps) < 0.0001, qPrintable(QString::number(fitted, 'f', 6)));
    QVERIFY2(qAbs(error - standardErrorFps) < 0.000001, qPrintable(QString::number(error, 'f', 8)));
}

void MeasureTest::perFrameAndPerMinute()
{
    // A node at 6.5 ms a second over a floor of 2.755, 40 frames a second: 93.625 us of its own work a frame.
    QCOMPARE(cpuPerFrameAboveFloorUs(6.5, 2.755, 40), 93.625);
    // A node measured below the floor gives a negative figure, (2.0 - 2.5) ms * 1000 / 40 = -12.5
    // us; it is not cut off at zero.
    QCOMPARE(cpuPerFrameAboveFloorUs(2.0, 2.5, 40), -12.5);
    // Without frames there is nothing to divide by, and NaN cannot be mistaken for a measured
    // zero.
    QVERIFY(std::isnan(cpuPerFrameAboveFloorUs(6.5, 2.755, 0)));
    // Two gaps above 37.5 ms in 30 s: four a minute; a gap at the limit is not above it.
    QCOMPARE(gapsAbovePerMinute({25, 25, 40, 60, 37.5, 25}, 37.5, 30), 4.0);
    QCOMPARE(gapsAbovePerMinute({25, 25}, 37.5, 30), 0.0);
}

// E1.31's data packet as a node sends it: root, framing and DMP layers; universe 3, sequence 9, levels 0x01 0x2c.
void MeasureTest::sacnReader()
{
    const QByteArray packet = QByteArray::fromHex("00100000" "4153432d45312e3137000000" "7070" "00000004") + QByteArray(16, '\x11')
        + QByteArray::fromHex("7058" "00000002") + QByteArray("orvelan").leftJustified(64, '\0')
        + QByteArray::fromHex("64" "0000" "09" "00" "0003" "700b" "02" "a1" "0000" "0001" "0003" "00" "012c");
    // 126 bytes come before the levels, the last of them the start code at offset 125, and two
    // levels follow. The refusals below depend on these offsets.
    QCOMPARE(packet.size(), 128);
    quint16 universe = 0;
    QByteArray levels;
    quint8 sequence = 0;
    QVERIFY(parseSacnData(packet, universe, levels, sequence));
    QCOMPARE(universe, quint16(3));
    QCOMPARE(sequence, quint8(9));
    QCOMPARE(levels, QByteArray::fromHex("012c"));
    // The property count of 3 covers the start code and two levels; with one byte cut off the
    // packet no longer holds what it announces.
    QVERIFY(!parseSacnData(packet.left(127), universe, levels, sequence));
    QVERIFY(!parseSacnData(QByteArray(packet).replace(125, 1, "\xdd"), universe, levels, sequence)); // not levels (RDM)
    // Offset 21 is the last byte of the root layer's vector, turned from 4 into 8.
    QVERIFY(!parseSacnData(QByteArray(packet).replace(21, 1, "\x08"), universe, levels, sequence));  // universe discovery
    // Offset 4 is where the packet identifier begins, after the preamble and postamble sizes.
    QVERIFY(!parseSacnData(QByteArray(packet).replace(4, 3, "ART"), universe, levels, sequence));
}

// The bench's own codec: the bytes as Art-Net 4 lays them out, and only a whole ArtDmx read back.
void MeasureTest::artDmxCodec()
{
    const QByteArray packet = artDmxPacket(7, 0x1234, QByteArray::fromHex("01ff"));
    // The byte order is mixed: the OpCode 0x5000 and the port address go low byte first, so 0x1234
    // appears as 34 12, while the version and the length go high byte first, 00 0e and 00 02.
    QCOMPARE(packet, QByteArray::fromHex("4172742d4e6574000050000e0700341200020" "1ff"));
    quint16 portAddress = 0;
    QByteArray levels;
    quint8 sequence = 0;
    QVERIFY(parseArtDmx(packet, portAddress, levels, sequence));
    QCOMPARE(portAddress, quint16(0x1234));
    QCOMPARE(levels, QByteArray::fromHex("01ff"));
    QCOMPARE(sequence, quint8(7));
    // 19 bytes leave one level where the length field announces two.
    QVERIFY(!parseArtDmx(packet.left(19), portAddress, levels, sequence));
    // Offset 9 is the high byte of the OpCode, which the packet stores second.
    QVERIFY(!parseArtDmx(QByteArray(packet).replace(9, 1, "\x20"), portAddress, levels, sequence)); // an ArtPoll's OpCode
    QVERIFY(!parseArtDmx(QByteArray(packet).replace(0, 3, "ART"), portAddress, levels, sequence));
    // After 255 comes 1, because 0 would tell receivers that the packets are unnumbered.
    QCOMPARE(nextArtDmxSequence(255), quint8(1));
}

// The receiver keeps ArtDmx packets only, each stamped between its sending and its reading.
void MeasureTest::captureKeepsKernelTimes()
{
    DmxCapture capture;
    QString error;
    // Port 0 lets the system choose a free port, so the test cannot collide with another receiver;
    // capture.port() then tells the sender where to send.
    QVERIFY2(capture.start(QHostAddress::LocalHost, 0, &error), qPrintable(error));
    QUdpSocket sender;
    const qint64 before = realtimeNs();
    // The length is passed because the data contains zero bytes, and without it the array would
    // end after "Art-Net". The packet has sequence 7, port address 3 and two levels, 200 and 1.
    QByteArray dmx("Art-Net\0\x00\x50\x00\x0e\x07\x00\x03\x00\x00\x02\xc8\x01", 20);
    QCOMPARE(sender.writeDatagram(dmx, QHostAddress::LocalHost, capture.port()), qint64(dmx.size()));
    QCOMPARE(sender.writeDatagram(QByteArray("not Art-Net at all"), QHostAddress::LocalHost, capture.port()), qint64(18));
    QVector<Arrival> seen;
    // Polls for up to 100 waits of 10 ms, about a second, and stops as soon as the packet is in.
    for (int attempt = 0; attempt < 100 && seen.isEmpty(); ++attempt) {
        QTest::qWait(10);
        seen += capture.take();
    }
    // Gives the second datagram time to arrive as well. Without this wait the count of 1 below
    // could hold merely because the other packet was still on its way.
    QTest::qWait(100);
    seen += capture.take();
    const qint64 after = realtimeNs();
    // Checked before seen[0] is used: on a wrong count QCOMPARE returns, so an empty vector is
    // never indexed.
    QCOMPARE(seen.size(), 1);
    QCOMPARE(seen[0].sequence, quint8(7));
    QCOMPARE(seen[0].portAddress, quint16(3));
    QCOMPARE(seen[0].levels, QByteArray("\xc8\x01", 2));
    // The comparison holds only while realtimeNs() and the capture's stamps use the same clock.
    QVERIFY(seen[0].ns >= before && seen[0].ns <= after);
    capture.stop();
}

// Supplies main() for the test program. The moc output is included below because the class with
// Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(MeasureTest)
#include "tst_measure.moc"
