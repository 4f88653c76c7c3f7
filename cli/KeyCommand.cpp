// orvelan key: reads the access key, or writes a new one.
#include "Commands.h"
#include "OpenedInterface.h"

#include <QCommandLineParser>

namespace cli {

// Settles everything that can go wrong on the command line before it opens the interface: the
// action, the two key sources and the new key itself. Two keys are in play, the one in target that
// opens the session and, for a write, the new one that replaces it. Only then does it open the
// session and do a single write or read.
int runKey(const QStringList& arguments, Failed& failed)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("key read: prints the interface's access key. key write: sets it to what --new-key-file (or standard input) holds."));
    parser.addHelpOption();
    addTargetOptions(parser);
    parser.addOption({QStringLiteral("new-key-file"), QStringLiteral("key write: read the new key from FILE, or from standard input for - (the default)."), QStringLiteral("FILE"), QStringLiteral("-")});
    parser.addOption({QStringLiteral("empty"), QStringLiteral("key write: set the empty key on purpose, which lets anyone who reaches the interface open it.")});
    parser.addOption({QStringLiteral("json"), QStringLiteral("key read: one JSON object on standard output.")});
    parser.addPositionalArgument(QStringLiteral("read|write"), QStringLiteral("What to do with the key."));
    if (const auto done = parseCommandLine(parser, arguments, failed))
        return *done;
    const QStringList what = parser.positionalArguments();
    // The size test comes first because first() must not be called on an empty list.
    if (what.size() != 1 || (what.first() != QLatin1String("read") && what.first() != QLatin1String("write"))) {
        failed = {exitUsage, QStringLiteral("say key read or key write")};
        return failed.code;
    }
    const bool write = what.first() == QLatin1String("write");
    Target target;
    if (!parseTarget(parser, target, failed))
        return failed.code;
    const QString newKeyFile = parser.value(QStringLiteral("new-key-file"));
    // Standard input can be read to its end just once, so the second key would come out empty. As
    // --new-key-file defaults to -, a write that takes the opening key from standard input has to
    // name a file for the new one.
    if (write && target.keyFile == QLatin1String("-") && newKeyFile == QLatin1String("-")) {
        failed = {exitUsage, QStringLiteral("standard input cannot hold both keys: give one of them with a file")};
        return failed.code;
    }
    QByteArray newKey;
    QString error;
    // A read skips this, so it never waits on standard input for a key it has no use for.
    if (write && !readSecret(newKeyFile, newKey, error)) {
        failed = {exitUsage, error};
        return failed.code;
    }
    // An empty input is far more often a mistake (a missing file, a closed pipe) than a wish to open the interface to all.
    if (write && newKey.isEmpty() != parser.isSet(QStringLiteral("empty"))) {
        // The test above fails in two ways, and the emptiness of the key tells which: an empty key
        // without --empty, or a key that has content although --empty was given.
        failed = {exitUsage, newKey.isEmpty() ? QStringLiteral("the new key is empty, which lets anyone who reaches the interface open it: give --empty to mean it")
                                              : QStringLiteral("--empty sets the empty key, but a new key was given")};
        return failed.code;
    }
    OpenedInterface device(target);
    if (!device.ready(failed))
        return failed.code;
    if (write) {
        if (!device.session().writeKey(newKey.toStdString())) {
            failed = device.failure(QStringLiteral("cannot write the key"));
            return failed.code;
        }
        // A successful write prints nothing; the exit code alone reports it.
        return 0;
    }
    std::string key;
    if (!device.session().readKey(key)) {
        failed = device.failure(QStringLiteral("cannot read the key"));
        return failed.code;
    }
    if (parser.isSet(QStringLiteral("json")))
        printJson({{"key", QString::fromStdString(key)}});
    else
        print(QString::fromStdString(key));
    return 0;
}

} // namespace cli
