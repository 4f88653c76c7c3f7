// The bench's measuring code: percentiles, verdicts over rounds, and the receiver's gap, loss and latency accounting
// on made-up captures whose answers are known.
#include "ArtDmx.h"
#include "ArtDmxCapture.h"
#include "Measure.h"

#include <QTest>
#include <QUdpSocket>

#include <cmath>

using namespace orvelan::bench;

Q_DECLARE_METATYPE(Arrival)
Q_DECLARE_METATYPE(Change)

namespace {

constexpr qint64 ms = 1000000;

Arrival frame(qint64 atMs, quint8 sequence, quint8 level = 0, quint16 portAddress = 0)
{
    return {atMs * ms, sequence, portAddress, QByteArray(1, char(level)) + QByteArray(511, '\0')};
}

} // namespace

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
    void artDmxCodec();
    void captureKeepsKernelTimes();
};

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

void MeasureTest::gapsAndLosses_data()
{
    QTest::addColumn<QVector<Arrival>>("arrivals");
    QTest::addColumn<int>("frames");
    QTest::addColumn<int>("lost");
    QTest::addColumn<double>("largestGapMs");
    QTest::newRow("steady") << QVector<Arrival>{frame(0, 1), frame(40, 2), frame(80, 3), frame(121, 4)} << 4 << 0 << 41.0;
    QTest::newRow("one missing: the sequence jumps and the gap doubles")
        << QVector<Arrival>{frame(0, 3), frame(40, 4), frame(120, 6), frame(160, 7)} << 4 << 1 << 80.0;
    QTest::newRow("sequence wraps from 255 to 1")
        << QVector<Arrival>{frame(0, 254), frame(40, 255), frame(80, 1), frame(120, 2)} << 4 << 0 << 40.0;
    QTest::newRow("missing across the wrap") << QVector<Arrival>{frame(0, 254), frame(40, 255), frame(120, 2)} << 3 << 1 << 80.0;
    QTest::newRow("unnumbered: the gap alone tells")
        << QVector<Arrival>{frame(0, 0), frame(40, 0), frame(160, 0)} << 3 << 2 << 120.0;
    QTest::newRow("numbered on, but the sender skipped a tick")
        << QVector<Arrival>{frame(0, 1), frame(40, 2), frame(120, 3)} << 3 << 1 << 80.0;
    QTest::newRow("a late frame is a long gap, not a loss")
        << QVector<Arrival>{frame(0, 1), frame(55, 2), frame(80, 3)} << 3 << 0 << 55.0;
    QTest::newRow("another universe is not counted")
        << QVector<Arrival>{frame(0, 1), frame(20, 9, 0, 1), frame(40, 2)} << 2 << 0 << 40.0;
}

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

void MeasureTest::latencies_data()
{
    QTest::addColumn<QVector<Change>>("changes");
    QTest::addColumn<QVector<Arrival>>("arrivals");
    QTest::addColumn<QVector<double>>("latencies");
    QTest::addColumn<int>("missed");
    const QVector<Arrival> steady{frame(0, 1, 10), frame(40, 2, 10), frame(80, 3, 20), frame(120, 4, 20),
                                  frame(160, 5, 30), frame(200, 6, 30)};
    QTest::newRow("each change in the next frame")
        << QVector<Change>{{65 * ms, 20}, {150 * ms, 30}} << steady << QVector<double>{15, 10} << 0;
    QTest::newRow("a frame with the value before the change does not count")
        << QVector<Change>{{5 * ms, 10}} << steady << QVector<double>{35} << 0;
    QTest::newRow("a change overtaken by the next is missed")
        << QVector<Change>{{65 * ms, 25}, {150 * ms, 30}} << steady << QVector<double>{10} << 1;
    QTest::newRow("the last change past its deadline is missed")
        << QVector<Change>{{150 * ms, 30}, {190 * ms, 40}} << steady << QVector<double>{10} << 1;
    QTest::newRow("nothing arrived at all") << QVector<Change>{{10 * ms, 1}, {20 * ms, 2}} << QVector<Arrival>{}
                                            << QVector<double>{} << 2;
}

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
    QTest::newRow("both clauses must hold")
        << QVector<double>{41, 41, 41} << QVector<double>{40, 40, 40} << "<= 42 and ratio <= 1.02" << false << "missed" << 1.025;
    QTest::newRow("ratio of medians") << QVector<double>{30, 31, 32} << QVector<double>{20, 21, 22} << "ratio <= 1.5" << false
                                      << "met" << 31.0 / 21.0;
    QTest::newRow("rounds far apart, each within the target: met")
        << QVector<double>{10, 14, 10} << QVector<double>{10, 10, 10} << "ratio <= 2" << false << "met" << 1.0;
    QTest::newRow("a value target is judged on the worst round: one round over it misses")
        << QVector<double>{41, 43, 41.5} << QVector<double>{} << "<= 42" << false << "missed" << 0.0;
    QTest::newRow("a lower bound on values: the smallest round decides")
        << QVector<double>{44.1, 43.2, 44.0} << QVector<double>{} << ">= 43.5" << false << "missed" << 0.0;
    QTest::newRow("values met in every round, ratios on both sides: unstable")
        << QVector<double>{40, 41, 40} << QVector<double>{40, 39, 40} << "<= 42 and ratio <= 1.02" << false << "unstable" << 1.0;
    QTest::newRow("ratios met in every round, one value over its bound: missed")
        << QVector<double>{40, 43, 40} << QVector<double>{40, 43, 40} << "<= 42 and ratio <= 1.02" << false << "missed" << 1.0;
    QTest::newRow("the median meets, one round's ratio does not: unstable")
        << QVector<double>{30, 31, 40} << QVector<double>{20, 21, 22} << "ratio <= 1.5" << false << "unstable" << 31.0 / 21.0;
    QTest::newRow("a value target looks at the values' spread, not the ratios'")
        << QVector<double>{60, 61, 62} << QVector<double>{0.2, 0.3, 0.4} << "<= 200" << false << "met" << 61.0 / 0.3;
    QTest::newRow("a loss in any round misses") << QVector<double>{0, 1, 0} << QVector<double>{} << "<= 0" << true << "missed" << 0.0;
    QTest::newRow("no loss in any round") << QVector<double>{0, 0, 0} << QVector<double>{} << "<= 0" << true << "met" << 0.0;
    QTest::newRow("nothing measured misses") << QVector<double>{} << QVector<double>{} << "<= 45" << false << "missed" << 0.0;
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
    Figure figure{QStringLiteral("f"), values, baselines, target, summed, {}};
    const Verdict judged = judge(figure);
    QCOMPARE(judged.verdict, verdict);
    QCOMPARE(judged.ratio, ratio);
    QCOMPARE(line(figure).split(QLatin1Char('\t')).size(), 8);
}

// The bench's own codec: the bytes as Art-Net 4 lays them out, and only a whole ArtDmx read back.
void MeasureTest::artDmxCodec()
{
    const QByteArray packet = artDmxPacket(7, 0x1234, QByteArray::fromHex("01ff"));
    QCOMPARE(packet, QByteArray::fromHex("4172742d4e6574000050000e0700341200020" "1ff"));
    quint16 portAddress = 0;
    QByteArray levels;
    quint8 sequence = 0;
    QVERIFY(parseArtDmx(packet, portAddress, levels, sequence));
    QCOMPARE(portAddress, quint16(0x1234));
    QCOMPARE(levels, QByteArray::fromHex("01ff"));
    QCOMPARE(sequence, quint8(7));
    QVERIFY(!parseArtDmx(packet.left(19), portAddress, levels, sequence));
    QVERIFY(!parseArtDmx(QByteArray(packet).replace(9, 1, "\x20"), portAddress, levels, sequence)); // an ArtPoll's OpCode
    QVERIFY(!parseArtDmx(QByteArray(packet).replace(0, 3, "ART"), portAddress, levels, sequence));
    QCOMPARE(nextArtDmxSequence(255), quint8(1));
}

// The receiver keeps ArtDmx packets only, each stamped between its sending and its reading.
void MeasureTest::captureKeepsKernelTimes()
{
    ArtDmxCapture capture;
    QString error;
    QVERIFY2(capture.start(QHostAddress::LocalHost, 0, &error), qPrintable(error));
    QUdpSocket sender;
    const qint64 before = realtimeNs();
    QByteArray dmx("Art-Net\0\x00\x50\x00\x0e\x07\x00\x03\x00\x00\x02\xc8\x01", 20);
    QCOMPARE(sender.writeDatagram(dmx, QHostAddress::LocalHost, capture.port()), qint64(dmx.size()));
    QCOMPARE(sender.writeDatagram(QByteArray("not Art-Net at all"), QHostAddress::LocalHost, capture.port()), qint64(18));
    QVector<Arrival> seen;
    for (int attempt = 0; attempt < 100 && seen.isEmpty(); ++attempt) {
        QTest::qWait(10);
        seen += capture.take();
    }
    QTest::qWait(100);
    seen += capture.take();
    const qint64 after = realtimeNs();
    QCOMPARE(seen.size(), 1);
    QCOMPARE(seen[0].sequence, quint8(7));
    QCOMPARE(seen[0].portAddress, quint16(3));
    QCOMPARE(seen[0].levels, QByteArray("\xc8\x01", 2));
    QVERIFY(seen[0].ns >= before && seen[0].ns <= after);
    capture.stop();
}

QTEST_MAIN(MeasureTest)
#include "tst_measure.moc"
