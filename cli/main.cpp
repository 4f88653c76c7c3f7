// orvelan: the device library from a shell, for scripting an interface as OLA users script theirs.
#include "Commands.h"

#include "orvelan/Messages.h"
#include "orvelan/Pairings.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QTextStream>

namespace {

void usage()
{
    QTextStream out(stdout);
    out << "Usage: orvelan COMMAND [options]\n"
           "Scripts an Orvelan DMX512 interface through the device library.\n\n"
           "Commands:\n";
    constexpr int synopsisWidth = 20;
    for (const cli::Command& command : cli::commands) {
        const QString synopsis = QString::fromLatin1(command.synopsis);
        if (synopsis.size() <= synopsisWidth)
            out << "  " << synopsis.leftJustified(synopsisWidth) << ' ' << command.summary << '\n';
        else
            out << "  " << synopsis << '\n' << QString(synopsisWidth + 3, QLatin1Char(' ')) << command.summary << '\n';
    }
    out << "\norvelan COMMAND --help tells more of each. The key for opening comes from --key-file FILE (or - for standard\n"
           "input), never from the command line. Exit code 0 on success; otherwise one line on standard error says why.\n"
           "--no-pairing, before or after the command: open with the key alone, and read or keep no pairing (as the\n"
           "environment variable ORVELAN_PAIRINGS=off does).\n";
}

void warnBesideSuccess(void*, orvelan::Failure, const char* message)
{
    static const QRegularExpression failedCall(QStringLiteral("^[A-Za-z]+ failed: "));
    const QString text = QString::fromUtf8(message);
    if (!failedCall.match(text).hasMatch())
        QTextStream(stderr) << "orvelan: warning: " << text << '\n';
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("orvelan"));
    QCoreApplication::setApplicationVersion(QStringLiteral(ORVELAN_VERSION));
    // Each failure is said once, in the command's own line; the library's log lines would say it again.
    QLoggingCategory::setFilterRules(QStringLiteral("orvelan.devkit.warning=false"));
    // A failed call is said in the command's own line; what went wrong beside a call that succeeded (a pairing that
    // could not be kept) is said as a warning.
    orvelan::setMessageHandler(warnBesideSuccess, nullptr);
    QStringList arguments = QCoreApplication::arguments();
    // Global: every command that opens an interface honours it, so no command parses it itself.
    const int endOfOptions = int(arguments.indexOf(QStringLiteral("--")));
    for (int at = int(arguments.size()) - 1; at > 0; --at) {
        if (arguments.at(at) != QLatin1String("--no-pairing") || (endOfOptions >= 0 && at > endOfOptions))
            continue;
        arguments.removeAt(at);
        orvelan::Pairings::setEnabled(false);
    }
    if (arguments.size() < 2 || arguments.at(1) == QLatin1String("--help") || arguments.at(1) == QLatin1String("-h")) {
        usage();
        return arguments.size() < 2 ? cli::exitUsage : 0;
    }
    if (arguments.at(1) == QLatin1String("--version")) {
        QTextStream(stdout) << "orvelan " << QCoreApplication::applicationVersion() << '\n';
        return 0;
    }
    const QString name = arguments.takeAt(1);
    arguments[0] = QStringLiteral("orvelan ") + name;
    cli::Failed failed{cli::exitUsage, QStringLiteral("no command %1: try orvelan --help").arg(name)};
    int code = cli::exitUsage;
    for (const cli::Command& command : cli::commands) {
        if (name == QLatin1String(command.name)) {
            failed = {};
            code = command.run(arguments, failed);
        }
    }
    if (code != 0)
        QTextStream(stderr) << "orvelan: " << (failed.reason.isEmpty() ? QStringLiteral("failed") : failed.reason) << '\n';
    return code;
}
