// What every subcommand shares.
#include "Command.h"

#include "NamedFile.h"

#include "orvelan/Interfaces.h"
#include "orvelan/Session.h"

#include <QCommandLineParser>
#include <QFile>
#include <QHostAddress>
#include <QJsonDocument>
#include <QTextStream>

#include <climits>
#include <csignal>

namespace cli {

namespace {

volatile std::sig_atomic_t interruptedFlag = 0;

void onSignal(int)
{
    interruptedFlag = 1;
}

} // namespace

void addTargetOptions(QCommandLineParser& parser)
{
    parser.addOption({QStringLiteral("ethernet"), QStringLiteral("Reach the interface over Ethernet, through the local network interface with this IPv4 address (else USB)."), QStringLiteral("ADDRESS")});
    parser.addOption({QStringLiteral("index"), QStringLiteral("Which interface, counting from 0 (default 0)."), QStringLiteral("N"), QStringLiteral("0")});
    parser.addOption({QStringLiteral("key-file"), QStringLiteral("Read the access key from FILE, or from standard input for -; never from the command line, where others can see it (default: the empty key)."), QStringLiteral("FILE")});
}

bool parseTarget(const QCommandLineParser& parser, Target& target, Failed& failed)
{
    target.ethernet = parser.value(QStringLiteral("ethernet"));
    target.keyFile = parser.value(QStringLiteral("key-file"));
    return parseNumberOption(parser, QStringLiteral("index"), 0, INT_MAX, target.index, failed)
        && (target.ethernet.isEmpty() || checkLocalAddress(target.ethernet, failed));
}

bool parseNumberOption(const QCommandLineParser& parser, const QString& option, int lowest, int highest, int& value, Failed& failed)
{
    // Read wider than the range, so that 99999999999 is out of range rather than not a number.
    bool ok = false;
    const QString text = parser.value(option);
    const qlonglong number = text.toLongLong(&ok);
    if (ok && number >= lowest && number <= highest) {
        value = int(number);
        return true;
    }
    const QString range = highest == lowest + 1 ? QStringLiteral("%1 or %2").arg(lowest).arg(highest)
                                                : QStringLiteral("a whole number from %1 to %2").arg(lowest).arg(highest);
    failed = {exitUsage, QStringLiteral("--%1 takes %2, not %3").arg(option, range, text)};
    return false;
}

bool checkLocalAddress(const QString& address, Failed& failed)
{
    QStringList local;
    for (const orvelan::LocalNetworkAddress& entry : orvelan::Interfaces::localIPv4Addresses())
        local.append(QString::fromStdString(entry.address));
    // Loopback (127.0.0.0/8) is every computer's own, where a virtual interface may listen alone.
    if (local.contains(address) || QHostAddress(address).isLoopback())
        return true;
    failed = {exitUsage, QStringLiteral("%1 is not an IPv4 address of this computer (%2)")
                             .arg(address, local.isEmpty() ? QStringLiteral("it has none but loopback, 127.0.0.1")
                                                           : QStringLiteral("its addresses: ") + local.join(QStringLiteral(", "))
                                                                 + QStringLiteral(" and loopback, 127.0.0.1"))};
    return false;
}

// QCommandLineParser's own help would name the program without the command ("Usage: orvelan [options]").
std::optional<int> parseCommandLine(QCommandLineParser& parser, const QStringList& arguments, Failed& failed)
{
    if (!parser.parse(arguments)) {
        failed = {exitUsage, parser.errorText()};
        return failed.code;
    }
    if (parser.isSet(QStringLiteral("help")) || parser.isSet(QStringLiteral("help-all"))) {
        QString help = parser.helpText();
        const auto firstLineEnd = help.indexOf(QLatin1Char('\n'));
        const QString usage = help.left(firstLineEnd);
        const auto options = usage.indexOf(QLatin1String(" [options]"));
        help.replace(0, options < 0 ? firstLineEnd : options, QStringLiteral("Usage: ") + arguments.value(0));
        QTextStream(stdout) << help;
        return 0;
    }
    return std::nullopt;
}

// As ssh does with its keys, a key file that others may read is pointed out: they may open the interface with it.
// A key file is a name a user gave: a link or a FIFO planted there is refused rather than followed or waited on.
bool readSecret(const QString& path, QByteArray& secret, QString& error)
{
    if (path == QLatin1String("-")) {
        QFile file;
        if (!file.open(stdin, QIODevice::ReadOnly)) {
            error = QStringLiteral("cannot read the key from standard input: %1").arg(file.errorString());
            return false;
        }
        secret = file.read(orvelan::maxKeySize + 2);
    } else {
        const orvelan::files::ReadResult read = orvelan::files::readRegularFile(path, orvelan::maxKeySize + 2);
        if (read.outcome == orvelan::files::ReadResult::TooLarge) {
            error = QStringLiteral("the key is longer than the %1 bytes an interface keeps").arg(orvelan::maxKeySize);
            return false;
        }
        if (read.outcome != orvelan::files::ReadResult::Read) {
            error = QStringLiteral("cannot read the key from %1: %2").arg(path, read.problem);
            return false;
        }
        if (read.othersMayRead)
            QTextStream(stderr) << QStringLiteral("orvelan: warning: others can read the key in %1; make it private with chmod 600 %1\n").arg(path);
        secret = read.bytes;
    }
    // One line end (LF or CR LF), as an editor or echo leaves it, is not part of the key.
    if (secret.endsWith('\n')) {
        secret.chop(1);
        if (secret.endsWith('\r'))
            secret.chop(1);
    }
    if (secret.size() > orvelan::maxKeySize) {
        error = QStringLiteral("the key is longer than the %1 bytes an interface keeps").arg(orvelan::maxKeySize);
        return false;
    }
    return true;
}

void print(const QString& text)
{
    QTextStream(stdout) << text << '\n';
}

void printJson(const QJsonObject& object)
{
    QTextStream(stdout) << QJsonDocument(object).toJson(QJsonDocument::Compact) << '\n';
}

bool interrupted()
{
    return interruptedFlag != 0;
}

void stopOnSignals()
{
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
}

} // namespace cli
