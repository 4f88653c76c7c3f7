// The bench's arithmetic (see Measure.h).
#include "Measure.h"

#include <QHash>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <limits>

namespace orvelan::bench {

double percentile(QVector<double> samples, double p)
{
    if (samples.isEmpty())
        return std::numeric_limits<double>::quiet_NaN();
    std::sort(samples.begin(), samples.end());
    const int rank = int(std::ceil(p / 100.0 * double(samples.size())));
    return samples[std::clamp(rank - 1, 0, int(samples.size()) - 1)];
}

double median(const QVector<double>& samples)
{
    if (samples.isEmpty())
        return std::numeric_limits<double>::quiet_NaN();
    QVector<double> sorted = samples;
    std::sort(sorted.begin(), sorted.end());
    const int middle = int(sorted.size()) / 2;
    return sorted.size() % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

double spread(const QVector<double>& samples)
{
    if (samples.size() < 2)
        return 0;
    const auto [low, high] = std::minmax_element(samples.begin(), samples.end());
    if (*high == *low)
        return 0;
    const double middle = std::abs(median(samples));
    return middle > 0 ? (*high - *low) / middle : std::numeric_limits<double>::infinity();
}

namespace {

// Art-Net numbers packets 1..255 and wraps back to 1.
int sequenceJump(quint8 previous, quint8 current)
{
    if (previous == 0 || current == 0)
        return 1;
    return (int(current) - int(previous) + 255) % 255;
}

int valueOf(const QByteArray& levels, int channels)
{
    if (levels.size() < channels)
        return -1;
    return channels == 1 ? quint8(levels[0]) : quint8(levels[0]) << 8 | quint8(levels[1]);
}

} // namespace

GapReport accountGaps(const QVector<Arrival>& arrivals, quint16 portAddress, double intervalMs)
{
    GapReport report;
    const Arrival* previous = nullptr;
    for (const Arrival& arrival : arrivals) {
        if (arrival.portAddress != portAddress)
            continue;
        ++report.frames;
        if (previous) {
            const double gap = double(arrival.ns - previous->ns) / 1e6;
            report.gapsMs.append(gap);
            const int bySequence = sequenceJump(previous->sequence, arrival.sequence) - 1;
            const int byTime = gap > 1.5 * intervalMs ? int(std::lround(gap / intervalMs)) - 1 : 0;
            report.lost += std::max({bySequence, byTime, 0});
        }
        previous = &arrival;
    }
    return report;
}

LatencyReport matchChanges(const QVector<Change>& changes, const QVector<Arrival>& arrivals, quint16 portAddress,
                           int channels, qint64 deadlineNs)
{
    LatencyReport report;
    int from = 0;
    for (int i = 0; i < changes.size(); ++i) {
        const Change& change = changes[i];
        const qint64 until = i + 1 < changes.size() ? changes[i + 1].ns : change.ns + deadlineNs;
        while (from < arrivals.size() && arrivals[from].ns < change.ns)
            ++from;
        bool found = false;
        for (int a = from; a < arrivals.size() && arrivals[a].ns < until; ++a) {
            if (arrivals[a].portAddress == portAddress && valueOf(arrivals[a].levels, channels) == change.value) {
                report.latenciesMs.append(double(arrivals[a].ns - change.ns) / 1e6);
                found = true;
                break;
            }
        }
        report.missed += !found;
    }
    return report;
}

DeliveryReport accountDelivery(const QVector<Change>& sent, const QVector<Arrival>& arrivals, quint16 portAddress,
                               qint64 deadlineNs)
{
    // Where each frame number was seen, oldest first (the receiver keeps them in arrival order).
    QHash<int, QVector<qint64>> seenAt;
    for (const Arrival& arrival : arrivals) {
        if (arrival.portAddress == portAddress)
            seenAt[valueOf(arrival.levels, 2)].append(arrival.ns);
    }
    DeliveryReport report;
    report.sent = int(sent.size());
    for (const Change& frame : sent) {
        const QVector<qint64> times = seenAt.value(frame.value);
        const auto first = std::lower_bound(times.cbegin(), times.cend(), frame.ns);
        if (first == times.cend() || *first - frame.ns > deadlineNs)
            continue;
        ++report.delivered;
        report.handOffMs.append(double(*first - frame.ns) / 1e6);
    }
    return report;
}

double lineLimitFps()
{
    return 1e6 / double(dmx512a::shortestFrameUs);
}

QString paceTarget(double limitFps, double uncertaintyFps)
{
    // Printed to a ten-millionth (a few parts in a billion), rounded outwards: a line exactly at its limit meets it.
    constexpr double digits = 1e7;
    return QStringLiteral(">= %1 and <= %2")
        .arg(std::floor(limitFps * 0.999 * digits) / digits, 0, 'f', 7)
        .arg(std::ceil((limitFps + uncertaintyFps) * digits) / digits, 0, 'f', 7);
}

double fittedRateFps(const QVector<qint64>& times, double* standardErrorFps)
{
    if (standardErrorFps)
        *standardErrorFps = 0;
    const int n = int(times.size());
    if (n < 2)
        return 0;
    // Relative to the first, in seconds, so that the sums keep their precision.
    double sumI = 0, sumT = 0, sumII = 0, sumIT = 0;
    for (int i = 0; i < n; ++i) {
        const double t = double(times[i] - times[0]) / 1e9;
        sumI += i;
        sumT += t;
        sumII += double(i) * i;
        sumIT += i * t;
    }
    const double spreadOfI = n * sumII - sumI * sumI;
    const double secondsPerFrame = (n * sumIT - sumI * sumT) / spreadOfI;
    if (secondsPerFrame <= 0)
        return 0;
    if (standardErrorFps && n > 2) {
        const double offset = (sumT - secondsPerFrame * sumI) / n;
        double squares = 0;
        for (int i = 0; i < n; ++i) {
            const double residual = double(times[i] - times[0]) / 1e9 - offset - secondsPerFrame * i;
            squares += residual * residual;
        }
        // The slope's standard error, carried to the rate (its reciprocal).
        const double slopeError = std::sqrt(squares / (n - 2) * n / spreadOfI);
        *standardErrorFps = slopeError / (secondsPerFrame * secondsPerFrame);
    }
    return 1 / secondsPerFrame;
}

double cpuPerFrameAboveFloorUs(double msPerS, double floorMsPerS, double framesPerS)
{
    if (framesPerS <= 0)
        return std::numeric_limits<double>::quiet_NaN();
    return (msPerS - floorMsPerS) * 1000 / framesPerS;
}

double gapsAbovePerMinute(const QVector<double>& gapsMs, double limitMs, double seconds)
{
    if (seconds <= 0)
        return std::numeric_limits<double>::quiet_NaN();
    const auto above = std::count_if(gapsMs.cbegin(), gapsMs.cend(), [limitMs](double gap) { return gap > limitMs; });
    return double(above) * 60 / seconds;
}

Figure measuredFigure(const QString& name, const QVector<double>& values, const QVector<double>& baselines,
                      const QString& target, const QString& baselineIs)
{
    Figure figure;
    figure.name = name;
    figure.values = values;
    figure.baselines = baselines;
    figure.target = target;
    figure.baselineIs = baselineIs;
    return figure;
}

Verdict judge(const Figure& figure)
{
    Verdict result;
    result.hasBaseline = !figure.baselines.isEmpty();
    if (figure.summed) {
        for (double value : figure.values)
            result.value += value;
        for (double baseline : figure.baselines)
            result.baseline += baseline;
    } else {
        result.value = median(figure.values);
        result.baseline = result.hasBaseline ? median(figure.baselines) : 0;
    }
    result.ratio = result.hasBaseline && result.baseline != 0 ? result.value / result.baseline : 0;
    // Each round's ratio against its own baseline: what varies between rounds of the same work.
    // A target on the value alone is judged on the values, so their spread is what counts; otherwise the ratios'.
    const bool onRatio = figure.target.contains(QLatin1String("ratio")) || (figure.target.isEmpty() && result.hasBaseline);
    QVector<double> perRound;
    if (onRatio) {
        for (int i = 0; i < figure.values.size() && i < figure.baselines.size(); ++i)
            perRound.append(figure.baselines[i] != 0 ? figure.values[i] / figure.baselines[i] : 0);
    } else {
        perRound = figure.values;
    }
    result.spread = figure.summed ? 0 : spread(perRound);

    if (figure.ceiling > 0 && result.hasBaseline && !figure.values.isEmpty()) {
        const auto atCeiling = [&figure](double x) { return x >= figure.ceiling; };
        result.bothAtCeiling = std::all_of(figure.values.cbegin(), figure.values.cend(), atCeiling)
            && std::all_of(figure.baselines.cbegin(), figure.baselines.cend(), atCeiling);
    }
    if (figure.target.isEmpty() || result.bothAtCeiling) {
        result.verdict = QStringLiteral("-");
        return result;
    }
    // Nothing measured (no round, or no sample in one) cannot meet anything.
    if (figure.values.isEmpty() || std::isnan(result.value) || (result.hasBaseline && std::isnan(result.baseline))) {
        result.verdict = QStringLiteral("missed");
        return result;
    }
    // A round that left frames undelivered did less work than its baseline: its cost says nothing in its favour.
    if (figure.complete.contains(false)) {
        result.verdict = QStringLiteral("missed");
        return result;
    }
    const QStringList clauses = figure.target.split(QStringLiteral(" and "));
    // onRatios: judge the clauses on ratios, else those on values.
    const auto meets = [&clauses](double value, double baseline, bool hasBaseline, bool onRatios) {
        bool met = true;
        for (const QString& clause : clauses) {
            const QStringList words = clause.split(QLatin1Char(' '), Qt::SkipEmptyParts);
            const bool onRatio = words.size() == 3 && words[0] == QLatin1String("ratio");
            if (onRatio != onRatios)
                continue;
            const QString op = onRatio ? words[1] : words.value(0);
            const double bound = (onRatio ? words[2] : words.value(1)).toDouble();
            if (onRatio && (!hasBaseline || baseline == 0 || std::isnan(baseline)))
                return false;
            const double subject = onRatio ? value / baseline : value;
            if (std::isnan(subject))
                return false;
            if (op == QLatin1String("<="))
                met = met && subject <= bound;
            else if (op == QLatin1String(">="))
                met = met && subject >= bound;
            else
                return false;
        }
        return met;
    };
    // A count is judged on its total.
    if (figure.summed) {
        const bool met = meets(result.value, result.baseline, result.hasBaseline, false)
            && meets(result.value, result.baseline, result.hasBaseline, true);
        result.verdict = met ? QStringLiteral("met") : QStringLiteral("missed");
        return result;
    }
    // A target on values is judged on the worst round: missed as soon as one round misses it, so that a figure is
    // never "unstable" for a value that met its target every time, and never "met" for one that did not. A target
    // on ratios is judged round by round, each against its own baseline: met when every round meets it, missed when
    // none does, unstable only when the rounds fall on both sides of it. A wide spread of rounds that all meet the
    // target is still met (the spread column says how wide).
    int roundsMet = 0;
    for (int i = 0; i < figure.values.size(); ++i) {
        const bool roundHasBaseline = result.hasBaseline && i < figure.baselines.size();
        const double baseline = roundHasBaseline ? figure.baselines[i] : 0;
        if (!meets(figure.values[i], baseline, roundHasBaseline, false)) {
            result.verdict = QStringLiteral("missed");
            return result;
        }
        roundsMet += meets(figure.values[i], baseline, roundHasBaseline, true) ? 1 : 0;
    }
    result.verdict = roundsMet == figure.values.size() ? QStringLiteral("met")
        : roundsMet == 0                              ? QStringLiteral("missed")
                                                      : QStringLiteral("unstable");
    return result;
}

QString line(const Figure& figure)
{
    const Verdict v = judge(figure);
    const auto number = [&figure](double x) {
        return std::isnan(x) ? QStringLiteral("nan") : QString::number(x, 'f', figure.decimals);
    };
    const QString ratio = v.bothAtCeiling ? QStringLiteral("both at the ceiling")
        : v.hasBaseline                   ? QString::number(v.ratio, 'f', 3)
                                          : QStringLiteral("-");
    return QStringList{figure.name, number(v.value), v.hasBaseline ? number(v.baseline) : QStringLiteral("-"), ratio,
                       figure.target.isEmpty() ? QStringLiteral("-") : figure.target, v.verdict,
                       figure.summed ? QStringLiteral("-") : QString::number(v.spread * 100, 'f', 1) + QLatin1Char('%'),
                       figure.baselineIs.isEmpty() ? QStringLiteral("-") : figure.baselineIs}
        .join(QLatin1Char('\t'));
}

} // namespace orvelan::bench
