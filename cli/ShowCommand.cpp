// orvelan show: checks a stand-alone show file, stores it on the interface, or reads the stored one back.
#include "Commands.h"
#include "NamedFile.h"
#include "OpenedInterface.h"

#include "orvelan/Show.h"

#include <QCommandLineParser>
#include <QFile>
#include <QTextStream>

#include <unistd.h>

namespace cli {

namespace {

// No show file comes near this; a larger input is a mistake, not a show.
constexpr qint64 largestShowFile = 16 * 1024 * 1024;

// Fills show from a file or, for "-", from standard input. Both ways end in the same JSON check,
// so check and upload accept exactly the same shows. Failures here are usage errors, not interface
// failures.
bool readShowFile(const QString& path, orvelan::Show& show, Failed& failed)
{
    QByteArray text;
    if (path == QLatin1String("-")) {
        QFile file;
        if (!file.open(stdin, QIODevice::ReadOnly)) {
            failed = {exitUsage, QStringLiteral("cannot read standard input: %1").arg(file.errorString())};
            return false;
        }
        text = file.read(largestShowFile);
    } else {
        // A FIFO or a device named here would hang the command or never end: only a regular file is read.
        const orvelan::files::ReadResult read = orvelan::files::readRegularFile(path, largestShowFile);
        if (read.outcome != orvelan::files::ReadResult::Read) {
            failed = {exitUsage, QStringLiteral("cannot read %1: %2").arg(path, read.problem)};
            return false;
        }
        text = read.bytes;
    }
    std::string error;
    // The parser's message is prefixed with the path as the user gave it, so errors from standard
    // input begin with "-:".
    if (!orvelan::showFromJson(text.toStdString(), show, error)) {
        failed = {exitUsage, QStringLiteral("%1: %2").arg(path, QString::fromStdString(error))};
        return false;
    }
    return true;
}

// The counterpart of readShowFile for download. Failures to write give exitFailure, where
// unreadable input gives exitUsage.
bool writeShowFile(const QString& path, const orvelan::Show& show, Failed& failed)
{
    const QByteArray text = QByteArray::fromStdString(orvelan::showToJson(show));
    if (path == QLatin1String("-")) {
        QFile file;
        // A short write counts as a failure too, so a partly written show is not reported as
        // success.
        if (!file.open(stdout, QIODevice::WriteOnly) || file.write(text) != text.size()) {
            failed = {exitFailure, QStringLiteral("cannot write to standard output: %1").arg(file.errorString())};
            return false;
        }
        return true;
    }
    // Replaced whole, never through a link planted at the name.
    QString error;
    // The file is asked to be readable by everyone and writable by its owner only.
    if (!orvelan::files::replaceFile(path, text, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                                         | QFileDevice::ReadOther, &error)) {
        failed = {exitFailure, QStringLiteral("cannot write %1: %2").arg(path, error)};
        return false;
    }
    return true;
}

} // namespace

// The three actions share the parsing and part ways by how far they go. Check ends before an
// interface is opened; upload validates its file first and opens afterwards; download opens first
// and writes its file last. Keep that order when adding an action, so that bad input is found
// before the device is involved.
int runShow(const QStringList& arguments, Failed& failed)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "show check FILE: checks a stand-alone show (JSON) and says where it is wrong. show upload FILE: checks it and "
        "stores it on the interface, all or nothing. show download FILE: reads the stored show back into FILE (- for "
        "standard output). The format is in man orvelan, under SHOW FILES."));
    parser.addHelpOption();
    addTargetOptions(parser);
    parser.addPositionalArgument(QStringLiteral("ACTION"), QStringLiteral("check, upload or download."));
    parser.addPositionalArgument(QStringLiteral("FILE"), QStringLiteral("The show file."));
    if (const auto done = parseCommandLine(parser, arguments, failed))
        return *done;
    const QStringList words = parser.positionalArguments();
    const QStringList actions{QStringLiteral("check"), QStringLiteral("upload"), QStringLiteral("download")};
    // Exactly two words are needed, and the action must match in case. The size test comes first,
    // so words.first() is not called on an empty list.
    if (words.size() != 2 || !actions.contains(words.first())) {
        failed = {exitUsage, QStringLiteral("say show check FILE, show upload FILE or show download FILE")};
        return failed.code;
    }
    const QString action = words.first();
    const QString path = words.at(1);
    Target target;
    if (!parseTarget(parser, target, failed))
        return failed.code;
    orvelan::Show show;
    // Returns before OpenedInterface is constructed, so a show can be checked with no interface
    // attached. The target options have still been parsed by then, and wrong ones are refused.
    if (action == QLatin1String("check")) {
        if (!readShowFile(path, show, failed))
            return failed.code;
        print(QStringLiteral("%1: %2 scene(s), %3 step(s), %4 bytes stored").arg(path).arg(show.scenes.size())
                  .arg(orvelan::showStepCount(show)).arg(orvelan::showStoredSize(show)));
        return 0;
    }
    // The test on the action comes first, so a download does not try to read its destination as a
    // show.
    if (action == QLatin1String("upload") && !readShowFile(path, show, failed))
        return failed.code;
    OpenedInterface device(target);
    if (!device.ready(failed))
        return failed.code;
    if (action == QLatin1String("download")) {
        // The destination is written only after this read succeeds, so a failed download leaves an
        // existing file alone.
        if (!device.session().readShow(show)) {
            failed = device.failure(QStringLiteral("cannot read the show"));
            return failed.code;
        }
        return writeShowFile(path, show, failed) ? 0 : failed.code;
    }
    // Progress is shown only when standard error is a terminal; a script that captures it gets
    // just the failure line. The first part has no line end, and the result completes it:
    // "uploading 2 scene(s), 5 step(s)... stored".
    const bool terminal = ::isatty(STDERR_FILENO) == 1;
    if (terminal)
        QTextStream(stderr) << QStringLiteral("uploading %1 scene(s), %2 step(s)...").arg(show.scenes.size()).arg(orvelan::showStepCount(show)) << Qt::flush;
    // The result is kept so that the progress line can be finished before the failure is reported
    // on a line of its own.
    const bool stored = device.session().writeShow(show);
    if (terminal)
        QTextStream(stderr) << (stored ? QStringLiteral(" stored\n") : QStringLiteral(" failed\n"));
    if (!stored) {
        failed = device.failure(QStringLiteral("the show was not stored; the interface keeps the one it had"));
        return failed.code;
    }
    return 0;
}

} // namespace cli
