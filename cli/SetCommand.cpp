// orvelan set: holds channels at levels, the rest of the universe as the interface last had it live.
#include "Commands.h"
#include "FramePacer.h"
#include "OpenedInterface.h"

#include <QCommandLineParser>

namespace cli {

// Checks every argument before it opens the interface, so a usage error sends nothing. It then
// reads the live levels once, lays the changes over them and repeats that same frame until time
// runs out, a signal arrives or the session ends.
int runSet(const QStringList& arguments, Failed& failed)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Sets channels to levels and holds them, sending the universe 25 times a second, until "
                                                    "interrupted or for --for seconds. Channels not named keep the levels the interface last had live."));
    parser.addHelpOption();
    addTargetOptions(parser);
    parser.addOption({QStringLiteral("universe"), QStringLiteral("Universe 1 or 2 (default 1)."), QStringLiteral("U"), QStringLiteral("1")});
    parser.addOption({QStringLiteral("for"), QStringLiteral("Hold for this many seconds (up to 86400), then close (default: until interrupted)."), QStringLiteral("SECONDS")});
    parser.addPositionalArgument(QStringLiteral("CHANNEL=LEVEL..."), QStringLiteral("Channels 1-512, levels 0-255."));
    if (const auto done = parseCommandLine(parser, arguments, failed))
        return *done;
    Target target;
    if (!parseTarget(parser, target, failed))
        return failed.code;
    QList<QPair<int, int>> changes;
    // Changes are kept in the order given and applied in that order later, so for "1=10 1=20"
    // channel 1 ends at 20.
    for (const QString& assignment : parser.positionalArguments()) {
        bool channelOk = false;
        bool levelOk = false;
        const int channel = assignment.section(QLatin1Char('='), 0, 0).toInt(&channelOk);
        // Takes everything after the first equals sign, so "1=2=3" yields "2=3", which is no
        // integer and is refused.
        const int level = assignment.section(QLatin1Char('='), 1).toInt(&levelOk);
        if (!assignment.contains(QLatin1Char('=')) || !channelOk || !levelOk || channel < 1 || channel > orvelan::universeSize || level < 0 || level > 255) {
            failed = {exitUsage, QStringLiteral("%1 is not CHANNEL=LEVEL with a channel 1-512 and a level 0-255").arg(assignment)};
            return failed.code;
        }
        changes.append({channel, level});
    }
    if (changes.isEmpty()) {
        failed = {exitUsage, QStringLiteral("say which channels to set: CHANNEL=LEVEL ...")};
        return failed.code;
    }
    int universeNumber = 1;
    if (!parseNumberOption(parser, QStringLiteral("universe"), 1, 2, universeNumber, failed))
        return failed.code;
    // The option counts from 1, the session calls from 0.
    const int universe = universeNumber - 1;
    // Up to a day: longer holds are "until interrupted", and the pacer counts milliseconds in 64 bits either way.
    constexpr double longestHoldSeconds = 86400;
    bool ok = true;
    // -1 stands for no time limit; a negative number from the user cannot pass for it, since the
    // range check below refuses it.
    const double seconds = parser.isSet(QStringLiteral("for")) ? parser.value(QStringLiteral("for")).toDouble(&ok) : -1;
    // The range is written as a negated "inside" test so that NaN, which fails every comparison,
    // is refused as well.
    if (!ok || (parser.isSet(QStringLiteral("for")) && !(seconds >= 0 && seconds <= longestHoldSeconds))) {
        failed = {exitUsage, QStringLiteral("--for takes a number of seconds from 0 to %1, not %2").arg(longestHoldSeconds).arg(parser.value(QStringLiteral("for")))};
        return failed.code;
    }
    OpenedInterface device(target, universe);
    if (!device.ready(failed))
        return failed.code;
    orvelan::Session& session = device.session();
    orvelan::UniverseLevels levels{};
    // Must come before the first write: a write carries the whole universe, so channels not named
    // would otherwise go out as 0.
    if (!session.readLiveLevels(universe, levels)) {
        failed = device.failure(QStringLiteral("cannot read the universe"));
        return failed.code;
    }
    // Channel 1 is index 0. The parsing loop has already limited channels to 1-512 and levels to
    // 0-255, so neither the index nor the cast can go out of range.
    for (const auto& change : qAsConst(changes))
        levels[size_t(change.first - 1)] = static_cast<std::uint8_t>(change.second);
    stopOnSignals();
    FramePacer pacer;
    // The time is compared in whole milliseconds: 2.5 seconds ends the hold once 2500 ms have
    // elapsed.
    while (!interrupted() && (seconds < 0 || pacer.elapsedMs() < qint64(seconds * 1000))) {
        session.writeDmxUniverse(universe, levels);
        lxFirmwareVersion version{};
        // The firmware version itself is not used; reading it shows whether the session still
        // answers. The order of the test matters, as the read is made only when the pacer says a
        // check is due.
        if (pacer.sessionCheckDue() && !session.readFirmwareVersion(version)) {
            failed = device.failure(QStringLiteral("the session ended"));
            return failed.code;
        }
        pacer.waitForNextFrame();
    }
    return 0;
}

} // namespace cli
