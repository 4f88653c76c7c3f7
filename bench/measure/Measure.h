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

// One ArtDmx packet as a receiver saw it, stamped by the kernel (ns, CLOCK_REALTIME, the clock the host programs
// stamp their frames with).
struct Arrival
{
    qint64 ns = 0;
    quint8 sequence = 0; // 0: the sender does not number its packets
    quint16 portAddress = 0;
    QByteArray levels;
    // The same moment on CLOCK_MONOTONIC, the clock an interface paces its line by: the wall clock may be slewed
    // against it (on the bench's machine by a few ppm), which a rate measured on the wall clock would count as pace.
    qint64 monotonicNs = 0;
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

// Of the numbered frames a host sent (channels 1 and 2, high byte first, each number once), those that reached the
// receiver in one universe, and each one's hand-off: from its sending to the first packet at or after it that carries
// it, no later than deadlineNs after. A frame a node merged into the next never arrives: it is not delivered, however
// soon the next one came.
struct DeliveryReport
{
    int sent = 0;
    int delivered = 0;
    QVector<double> handOffMs;
};
DeliveryReport accountDelivery(const QVector<Change>& sent, const QVector<Arrival>& arrivals, quint16 portAddress,
                               qint64 deadlineNs);

// DMX512-A's shortest frame on the line: break 92 us, mark after break 12 us, then the start code and 512 slots of
// 44 us each (11 bits of 4 us). No line can send whole frames faster than one per this.
namespace dmx512a {
constexpr int shortestBreakUs = 92;
constexpr int shortestMarkAfterBreakUs = 12;
constexpr int slotUs = 44;
constexpr int slotsPerFrame = 513;
constexpr int shortestFrameUs = shortestBreakUs + shortestMarkAfterBreakUs + slotsPerFrame * slotUs;
} // namespace dmx512a
// Frames a second a line cannot exceed at DMX512-A's shortest timings.
double lineLimitFps();
// The pace target: at most the limit, and no more than a thousandth below it. uncertaintyFps: what the measurement
// cannot tell from the limit (three of its standard errors), added to the upper bound.
QString paceTarget(double limitFps, double uncertaintyFps = 0);

// The mean rate of a line from its frames' arrival times (ns), by a least-squares fit of time against frame number:
// unlike first-to-last, the jitter of the two end frames does not move it. 0 for fewer than two. standardErrorFps, if
// given, receives the fit's own standard error from the scatter of the times about it (0 for fewer than three): a line
// exactly at a rate is measured above it about half the time, by up to a few of these.
double fittedRateFps(const QVector<qint64>& times, double* standardErrorFps = nullptr);

// A node's CPU time per frame above the floor's, in microseconds: what its own work costs for each frame, from CPU
// time a second of the node and of the floor at the same frame rate. The floor's wake, receive and send are what any
// node pays on this machine; the rest travels across machines better than the ratio of two totals.
double cpuPerFrameAboveFloorUs(double msPerS, double floorMsPerS, double framesPerS);

// Gaps (ms) longer than limitMs, per minute of the runs that gave them.
double gapsAbovePerMinute(const QVector<double>& gapsMs, double limitMs, double seconds);

// A figure measured in rounds, each with its own baseline when it has one.
struct Figure
{
    QString name;
    QVector<double> values;
    QVector<double> baselines; // empty: no baseline, the target is on the value alone
    QString target;            // "<= 42", ">= 1", "ratio <= 1.5", joined by " and "; empty for none
    bool summed = false;       // a count (frames lost): the rounds add up, and any of them can miss
    QString baselineIs;        // what the baseline is, in a few words; empty when there is none
    // Whether each round did its whole work (every frame delivered): a round that did not cannot meet a target,
    // however little it cost. Empty: not checked.
    QVector<bool> complete;
    // The top of a sweep (a rate): when every round has both sides there, the sweep cannot tell them apart and no
    // ratio is judged. 0: no sweep.
    double ceiling = 0;
    int decimals = 3;
};

// A figure whose rounds are all measured already.
Figure measuredFigure(const QString& name, const QVector<double>& values, const QVector<double>& baselines,
                      const QString& target, const QString& baselineIs = {});

struct Verdict
{
    double value = 0;
    double baseline = 0;
    double ratio = 0;
    double spread = 0; // of the rounds' ratios, or of their values when the target is on the value alone
    bool hasBaseline = false;
    bool bothAtCeiling = false;
    QString verdict; // "met", "missed", "unstable" or "-" (no target, or both at the ceiling of a sweep)
};

// A count's target is judged on its total. A target on values on the worst round ("met" or "missed"); a target on
// ratios round by round: "met" when every round meets it, "missed" when none does, "unstable" when the rounds fall on
// both sides of it. A round that did not do its whole work misses, whatever its figure. A sweep with both sides at its
// top in every round is not judged.
Verdict judge(const Figure& figure);
// The tab-separated line: figure, value, baseline, ratio ("both at the ceiling" when the sweep could not tell them
// apart), target, verdict, spread, what the baseline is.
QString line(const Figure& figure);

} // namespace orvelan::bench
