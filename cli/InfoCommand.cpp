// orvelan info: firmware, universes and DMX timings.
#include "Commands.h"
#include "OpenedInterface.h"

#include "orvelan/Dmx.h"

#include <QCommandLineParser>

namespace cli {

// Runs in three steps: parse the options, open the interface, then read everything before printing
// anything. A failure at any step returns its exit code with the reason in failed, and standard
// output gets no partial result. The session closes when device goes out of scope, on each return
// after it is built.
int runInfo(const QStringList& arguments, Failed& failed)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Opens the interface and prints its firmware, its universes and its DMX timings."));
    parser.addHelpOption();
    addTargetOptions(parser);
    parser.addOption({QStringLiteral("json"), QStringLiteral("One JSON object on standard output.")});
    if (const auto done = parseCommandLine(parser, arguments, failed))
        return *done;
    Target target;
    if (!parseTarget(parser, target, failed))
        return failed.code;
    OpenedInterface device(target);
    if (!device.ready(failed))
        return failed.code;
    lxFirmwareVersion version{};
    lxDmxConfig timings{};
    // The second read is skipped when the first fails, so the reason that failure() fetches
    // belongs to the call that failed.
    if (!device.session().readFirmwareVersion(version) || !device.session().readDmxConfig(timings)) {
        failed = device.failure(QStringLiteral("cannot read the interface"));
        return failed.code;
    }
    const QString firmware = QString::fromStdString(orvelan::firmwareVersionText(version));
    const int universes = device.session().universes();
    if (parser.isSet(QStringLiteral("json"))) {
        // The JSON carries break and mab as the raw counts the interface holds; only the text
        // output also converts them to microseconds.
        printJson({{"firmware", firmware}, {"universes", universes},
                   {"timings", QJsonObject{{"break", timings.breakTime}, {"mab", timings.mabTime}, {"period", timings.period}, {"delay", timings.delay}}}});
    } else {
        // Break and mark after break are counts of this unit, while period and delay are printed
        // as milliseconds unconverted.
        constexpr int unit = orvelan::timingUnitMicroseconds;
        print(QStringLiteral("firmware %1, %2 universe(s)").arg(firmware).arg(universes));
        print(QStringLiteral("timings: break %1 (%2 us), mark after break %3 (%4 us), period %5 ms, delay %6 ms")
                  .arg(timings.breakTime).arg(timings.breakTime * unit).arg(timings.mabTime).arg(timings.mabTime * unit)
                  .arg(timings.period).arg(timings.delay));
    }
    return 0;
}

} // namespace cli
