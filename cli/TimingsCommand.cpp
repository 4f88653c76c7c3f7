// orvelan timings: reads the DMX timings, or writes them and reads them back.
#include "Commands.h"
#include "OpenedInterface.h"

#include "orvelan/Dmx.h"

#include <QCommandLineParser>

#include <cstring>

namespace cli {

namespace {

// In the interface's units unless microseconds is set, where break and mark after break come in microseconds.
bool parseTimings(const QStringList& values, bool microseconds, lxDmxConfig& timings, QString& error)
{
    using namespace orvelan;
    // The order is break, mark after break, period, delay, here and in the limits table below.
    // There must be at least four values, which runTimings makes sure of before calling.
    int parsed[4];
    for (int k = 0; k < 4; ++k) {
        bool ok = false;
        parsed[k] = values.at(k).toInt(&ok);
        if (!ok) {
            error = QStringLiteral("%1 is not a number").arg(values.at(k));
            return false;
        }
    }
    // Only the first two values are converted; period and delay are in milliseconds either way.
    if (microseconds) {
        for (int k = 0; k < 2; ++k) {
            // Tested before dividing, because integer division would silently drop the remainder:
            // with a 4 us unit, 92 becomes 23, while 94 leaves 2 and is refused.
            if (parsed[k] % timingUnitMicroseconds != 0) {
                error = QStringLiteral("break and mark after break go in steps of %1 us: %2 is not one").arg(timingUnitMicroseconds).arg(parsed[k]);
                return false;
            }
            parsed[k] /= timingUnitMicroseconds;
        }
    }
    // The lowest values are in the interface's units. The unit column serves only the messages,
    // turning a limit back into microseconds; 1 marks values that need no conversion.
    const struct { const char* name; int lowest; int unit; const char* units; } limits[4] = {
        {"break", minimumBreakUnits, timingUnitMicroseconds, "us"},
        {"mark after break", minimumMabUnits, timingUnitMicroseconds, "us"},
        {"period", minimumPeriodMs, 1, "ms"},
        {"delay", 0, 1, "ms"}};
    // By now all values are in the interface's units, so one comparison serves both modes. With
    // --us, 1020 has become 255 and passes, while 1024 has become 256 and fails. The first value
    // out of range is the one reported.
    for (int k = 0; k < 4; ++k) {
        if (parsed[k] >= limits[k].lowest && parsed[k] <= maximumTimingValue)
            continue;
        const QString name = QLatin1String(limits[k].name);
        const QString unit = QLatin1String(limits[k].units);
        // The limits are told in the units the user typed: a break is "92 to 1020 us" with --us,
        // and "23 to 255 in units of 4 us (92 to 1020 us)" without.
        if (limits[k].unit == 1 || microseconds)
            error = QStringLiteral("%1 must be %2 to %3 %4").arg(name).arg(limits[k].lowest * limits[k].unit).arg(maximumTimingValue * limits[k].unit).arg(unit);
        else
            error = QStringLiteral("%1 must be %2 to %3 in units of %4 us (%5 to %6 us)").arg(name).arg(limits[k].lowest).arg(maximumTimingValue)
                        .arg(limits[k].unit).arg(limits[k].lowest * limits[k].unit).arg(maximumTimingValue * limits[k].unit);
        return false;
    }
    // The casts lose nothing, since the limits above keep each value within a byte. The values are
    // matched to the struct's members by position, so the order counts.
    timings = {quint8(parsed[0]), quint8(parsed[1]), quint8(parsed[2]), quint8(parsed[3])};
    return true;
}

} // namespace

// Checks the values before it opens the interface, writes them if there are any, and then always
// reads. That one read supplies the output and, after a write, the proof that the interface took
// the values.
int runTimings(const QStringList& arguments, Failed& failed)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Reads the DMX timings, or writes them and reads them back. Values are in the interface's units "
                                                    "(break and mark after break in units of 4 us, period and delay in ms), in and out, "
                                                    "unless --us is given."));
    parser.addHelpOption();
    addTargetOptions(parser);
    parser.addOption({QStringLiteral("us"), QStringLiteral("Break and mark after break in microseconds (multiples of 4), period and delay in ms, in and out.")});
    parser.addOption({QStringLiteral("json"), QStringLiteral("One JSON object on standard output.")});
    // The last argument is the form shown in the help. The bracket opened here is closed at DELAY,
    // so the four read as one optional group.
    parser.addPositionalArgument(QStringLiteral("BREAK"), QStringLiteral("Break: 23-255 in units of 4 us, or 92-1020 us with --us."), QStringLiteral("[BREAK"));
    parser.addPositionalArgument(QStringLiteral("MAB"), QStringLiteral("Mark after break: 3-255 in units of 4 us, or 12-1020 us with --us."));
    parser.addPositionalArgument(QStringLiteral("PERIOD"), QStringLiteral("Period: 1-255 ms."));
    parser.addPositionalArgument(QStringLiteral("DELAY"), QStringLiteral("Delay: 0-255 ms. Give all four to write them, none to read them."),
                                 QStringLiteral("DELAY]"));
    if (const auto done = parseCommandLine(parser, arguments, failed))
        return *done;
    Target target;
    if (!parseTarget(parser, target, failed))
        return failed.code;
    const QStringList values = parser.positionalArguments();
    const bool microseconds = parser.isSet(QStringLiteral("us"));
    lxDmxConfig wanted{};
    QString error;
    // The count is tested first, so parseTimings can index four values without a check. The
    // message below is chosen by the same count, because error is filled only when parseTimings
    // has run.
    if (!values.isEmpty() && (values.size() != 4 || !parseTimings(values, microseconds, wanted, error))) {
        failed = {exitUsage, values.size() != 4 ? QStringLiteral("give all four timings, or none") : error};
        return failed.code;
    }
    OpenedInterface device(target);
    if (!device.ready(failed))
        return failed.code;
    lxDmxConfig timings{};
    if (!values.isEmpty() && !device.session().writeDmxConfig(wanted)) {
        failed = device.failure(QStringLiteral("cannot write the timings"));
        return failed.code;
    }
    if (!device.session().readDmxConfig(timings)) {
        failed = device.failure(QStringLiteral("cannot read the timings"));
        return failed.code;
    }
    // Both sides are still in the interface's units here, so this has to stay ahead of the
    // conversion for output. A difference is a failure even though both calls succeeded.
    if (!values.isEmpty() && std::memcmp(&timings, &wanted, sizeof timings) != 0) {
        failed = {exitFailure, QStringLiteral("the interface holds other timings than those written")};
        return failed.code;
    }
    // What was asked in microseconds is answered in microseconds.
    const int breakAndMabUnit = microseconds ? orvelan::timingUnitMicroseconds : 1;
    // With --us, a break held as 23 is given as 92. Period and delay are printed as read, and the
    // plain output keeps the order in which the command takes its arguments.
    const int breakTime = timings.breakTime * breakAndMabUnit;
    const int mabTime = timings.mabTime * breakAndMabUnit;
    if (parser.isSet(QStringLiteral("json")))
        printJson({{"break", breakTime}, {"mab", mabTime}, {"period", timings.period}, {"delay", timings.delay}});
    else
        print(QStringLiteral("%1 %2 %3 %4").arg(breakTime).arg(mabTime).arg(timings.period).arg(timings.delay));
    return 0;
}

} // namespace cli
