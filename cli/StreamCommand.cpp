// orvelan stream: one frame per line of standard input, 25 frames a second.
#include "Commands.h"
#include "FramePacer.h"
#include "OpenedInterface.h"

#include <QCommandLineParser>
#include <QFile>
#include <QThread>

namespace cli {

namespace {

// Up to 512 levels, by spaces or commas; the rest 0.
bool parseFrame(const QByteArray& line, orvelan::UniverseLevels& levels, QString& error)
{
    // Clears the whole frame first, so a short line such as "255,128" sets channels 1 and 2 and
    // leaves the other 510 at 0.
    levels.fill(0);
    size_t channel = 0;
    // simplified() removes the line end and folds runs of white space, but commas become spaces
    // only afterwards. "1, 2" therefore still splits with an empty piece in the middle, which the
    // loop skips. Empty pieces take up no channel: "10,,20" sets channels 1 and 2.
    for (const QByteArray& value : line.simplified().replace(',', ' ').split(' ')) {
        if (value.isEmpty())
            continue;
        bool ok = false;
        const int level = value.toInt(&ok);
        // Guards the index used below. It comes before the level check, so a 513th value is
        // reported as one too many even if it is not a number.
        if (channel >= levels.size()) {
            error = QStringLiteral("more than 512 levels");
            return false;
        }
        if (!ok || level < 0 || level > 255) {
            error = QStringLiteral("%1 is not a level from 0 to 255").arg(QString::fromLatin1(value));
            return false;
        }
        levels[channel++] = static_cast<std::uint8_t>(level);
    }
    return true;
}

} // namespace

// Each pass reads a line, parses it, waits for its turn and sends it, so the input is consumed no
// faster than frames go out. A bad line ends the command, after the frames before it have been
// sent.
int runStream(const QStringList& arguments, Failed& failed)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Sends one frame per line of standard input (up to 512 levels, separated by spaces or "
                                                    "commas; the rest 0), paced at 25 frames a second, until the input ends."));
    parser.addHelpOption();
    addTargetOptions(parser);
    parser.addOption({QStringLiteral("universe"), QStringLiteral("Universe 1 or 2 (default 1)."), QStringLiteral("U"), QStringLiteral("1")});
    if (const auto done = parseCommandLine(parser, arguments, failed))
        return *done;
    Target target;
    if (!parseTarget(parser, target, failed))
        return failed.code;
    // Standard input can serve only one reader here; a key read from it would take the place of
    // frames.
    if (target.keyFile == QLatin1String("-")) {
        failed = {exitUsage, QStringLiteral("standard input carries the frames: give the key with a file")};
        return failed.code;
    }
    int universeNumber = 1;
    if (!parseNumberOption(parser, QStringLiteral("universe"), 1, 2, universeNumber, failed))
        return failed.code;
    const int universe = universeNumber - 1;
    OpenedInterface device(target, universe);
    if (!device.ready(failed))
        return failed.code;
    orvelan::Session& session = device.session();
    QFile input;
    input.open(stdin, QIODevice::ReadOnly);
    FramePacer pacer;
    int lineNumber = 0;
    stopOnSignals();
    while (!interrupted()) {
        // An empty result means the input has ended. A blank line still holds its line end, so it
        // is not empty and goes out as a frame of zeros.
        const QByteArray line = input.readLine(64 * 1024);
        if (line.isEmpty())
            break;
        ++lineNumber;
        orvelan::UniverseLevels levels{};
        QString error;
        if (!parseFrame(line, levels, error)) {
            failed = {exitUsage, QStringLiteral("line %1: %2").arg(lineNumber).arg(error)};
            return failed.code;
        }
        // Waiting comes after parsing, so a malformed line is reported without waiting for a frame
        // slot.
        pacer.waitForNextFrame();
        session.writeDmxUniverse(universe, levels);
        lxFirmwareVersion version{};
        // The version is discarded; the read only tests that the session still answers, and is
        // made only when a check is due.
        if (pacer.sessionCheckDue() && !session.readFirmwareVersion(version)) {
            failed = device.failure(QStringLiteral("the session ended"));
            return failed.code;
        }
    }
    // The interface outputs at its own pace: the last frame stays a little before the session ends and the show
    // takes over, so that it goes out at least once.
    QThread::msleep(quint64(2 * FramePacer::framePeriodMs));
    return 0;
}

} // namespace cli
