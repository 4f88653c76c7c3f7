// The bench's arithmetic: percentiles, rounds and verdicts, and what a receiver's capture says of gaps, losses and
// latencies. Kept apart from the programs that measure, so that it can be tested on made-up captures.
#pragma once

#include <QByteArray>
#include <QString>
#include <QVector>

namespace orvelan::bench {

// Nearest-rank percentile (p in 0..100) of the samples; NaN for none.
double percentile(QVector<double> samples, double p);
double median(const QVector<double>& samples);
// How far apart the rounds are: (largest - smallest) / median. 0 for fewer than two; infinite when the median is 0
// and the rounds differ.
double spread(const QVector<double>& samples);

// One ArtDmx packet as a receiver saw it, stamped by the kernel (ns, CLOCK_REALTIME).
struct Arrival
{
    qint64 ns = 0;
    quint8 sequence = 0; // 0: the sender does not number its packets
    quint16 portAddress = 0;
    QByteArray levels;
};

// Gaps between consecutive frames of one universe, and the frames that never came: a jump in the Art-Net sequence,
// or a gap long enough to hold frames at the sender's pace (more than 1.5 intervals), whichever says more.
struct GapReport
{
    QVector<double> gapsMs;
    int frames = 0;
    int lost = 0;
};
GapReport accountGaps(const QVector<Arrival>& arrivals, quint16 portAddress, double intervalMs);

// A value the sender put in a frame at a known moment: a fader level (one channel) or a frame number (two channels,
// high byte first), from channel 1 on.
struct Change
{
    qint64 ns = 0;
    int value = 0;
};

// For each change, the delay to the first frame of the universe that carries its value, at or after its moment and
// before the next change's; a change that never arrives by then (or by deadlineNs after it, for the last) is missed.
struct LatencyReport
{
    QVector<double> latenciesMs;
    int missed = 0;
};
LatencyReport matchChanges(const QVector<Change>& changes, const QVector<Arrival>& arrivals, quint16 portAddress,
                           int channels, qint64 deadlineNs);

// The frame numbers the receiver saw, in one universe: for counting the frames that came through a link.
int distinctValues(const QVector<Arrival>& arrivals, quint16 portAddress, int channels);

// A figure measured in rounds, each with its own baseline when it has one.
struct Figure
{
    QString name;
    QVector<double> values;
    QVector<double> baselines; // empty: no baseline, the target is on the value alone
    QString target;            // "<= 42", ">= 1", "ratio <= 1.5", joined by " and "; empty for none
    bool summed = false;       // a count (frames lost): the rounds add up, and any of them can miss
    QString baselineIs;        // what the baseline is, in a few words; empty when there is none
};

struct Verdict
{
    double value = 0;
    double baseline = 0;
    double ratio = 0;
    double spread = 0; // of the rounds' ratios, or of their values when the target is on the value alone
    bool hasBaseline = false;
    QString verdict; // "met", "missed", "unstable" or "-" (no target)
};

// A count's target is judged on its total. A target on values on the worst round ("met" or "missed"); a target on
// ratios round by round: "met" when every round meets it, "missed" when none does, "unstable" when the rounds fall on
// both sides of it.
Verdict judge(const Figure& figure);
// The tab-separated line: figure, value, baseline, ratio, target, verdict, spread, what the baseline is.
QString line(const Figure& figure);

} // namespace orvelan::bench
