// orvelan: the device library from a shell, for scripting an interface as OLA users script theirs.
#include "orvelan/DevKit.h"
#include "client/DeviceClient.h"
#include "client/EthernetDiscovery.h"
#include "client/Opening.h"
#include "client/UsbEndpoints.h"
#include "protocol/Protocol.h"
#include "protocol/Records.h"
#include "protocol/ShowJson.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>
#include <QThread>

#include <QLoggingCategory>

#include <csignal>
#include <cstring>
#include <optional>

#include <unistd.h>

using namespace orvelan;

namespace {

constexpr int exitFailure = 1;
constexpr int exitUsage = 2;
constexpr int framePeriodMs = 40;
// Live frames are not answered: a request this often tells whether the session still stands.
constexpr int sessionCheckMs = 1000;
constexpr int discoveryWindowMs = 300;
constexpr int discoveryRequests = 3;

volatile std::sig_atomic_t interrupted = 0;

void stopOnSignal(int)
{
    interrupted = 1;
}

struct Failed
{
    int code;
    QString reason;
};

// The common options of every command that opens an interface.
struct Target
{
    QString ethernet; // a local IPv4 address; empty: USB
    int index = 0;
    QString keyFile;  // "-": standard input; empty: the empty key
};

void addTargetOptions(QCommandLineParser& parser)
{
    parser.addOption({QStringLiteral("ethernet"), QStringLiteral("Reach the interface over Ethernet, through the local network interface with this IPv4 address (else USB)."), QStringLiteral("ADDRESS")});
    parser.addOption({QStringLiteral("index"), QStringLiteral("Which interface, counting from 0 (default 0)."), QStringLiteral("N"), QStringLiteral("0")});
    parser.addOption({QStringLiteral("key-file"), QStringLiteral("Read the access key from FILE, or from standard input for -; never from the command line, where others can see it (default: the empty key)."), QStringLiteral("FILE")});
}

// Parses a command's options; a value when the command is over already: its --help printed (0), or a usage error.
// QCommandLineParser's own help would name the program without the command ("Usage: orvelan [options]").
std::optional<int> parseCommandLine(QCommandLineParser& parser, const QStringList& arguments, Failed& failed)
{
    if (!parser.parse(arguments)) {
        failed = {exitUsage, parser.errorText()};
        return failed.code;
    }
    if (parser.isSet(QStringLiteral("help")) || parser.isSet(QStringLiteral("help-all"))) {
        QString help = parser.helpText();
        const int firstLineEnd = help.indexOf(QLatin1Char('\n'));
        const QString usage = help.left(firstLineEnd);
        const int options = usage.indexOf(QLatin1String(" [options]"));
        help.replace(0, options < 0 ? firstLineEnd : options, QStringLiteral("Usage: ") + arguments.value(0));
        QTextStream(stdout) << help;
        return 0;
    }
    return std::nullopt;
}

// A key is whatever the file holds, without one trailing line end. As ssh does with its keys, a key file that others
// may read is pointed out: they may open the interface with it.
bool readSecret(const QString& path, QByteArray& secret, QString& error)
{
    QFile file;
    const bool opened = path == QLatin1String("-") ? file.open(stdin, QIODevice::ReadOnly) : (file.setFileName(path), file.open(QIODevice::ReadOnly));
    if (!opened) {
        error = QStringLiteral("cannot read the key from %1: %2").arg(path, file.errorString());
        return false;
    }
    const QFileDevice::Permissions othersMayRead = QFileDevice::ReadGroup | QFileDevice::ReadOther;
    if (path != QLatin1String("-") && (file.permissions() & othersMayRead)) {
        QTextStream(stderr) << QStringLiteral("orvelan: warning: others can read the key in %1; make it private with chmod 600 %1\n").arg(path);
    }
    secret = file.read(protocol::maxKeySize + 2);
    if (secret.endsWith('\n'))
        secret.chop(1);
    if (secret.endsWith('\r'))
        secret.chop(1);
    if (secret.size() > protocol::maxKeySize) {
        error = QStringLiteral("the key is longer than the %1 bytes an interface keeps").arg(protocol::maxKeySize);
        return false;
    }
    return true;
}

QString reasonOf(const DevKit& kit, const QString& what)
{
    const QString reason = QString::fromLatin1(kit.lastFailureText());
    return reason.isEmpty() ? what : what + QStringLiteral(": ") + reason;
}

// Opens the chosen interface; a Failed with the reason otherwise.
std::optional<Failed> openInterface(DevKit& kit, const Target& target)
{
    QByteArray key;
    QString error;
    if (!target.keyFile.isEmpty() && !readSecret(target.keyFile, key, error))
        return Failed{exitUsage, error};
    auto* keyBytes = key.isEmpty() ? nullptr : reinterpret_cast<unsigned char*>(key.data());
    if (target.ethernet.isEmpty()) {
        if (kit.getNumberOfConnectedUsbDevices() <= target.index)
            return Failed{exitFailure, reasonOf(kit, QStringLiteral("no interface %1 on USB").arg(target.index))};
        if (!kit.openUsbDevice(target.index, keyBytes, key.size()))
            return Failed{exitFailure, reasonOf(kit, QStringLiteral("cannot open the interface"))};
        return std::nullopt;
    }
    QByteArray address = target.ethernet.toLatin1();
    if (!kit.connect(reinterpret_cast<unsigned char*>(address.data()), address.size()))
        return Failed{exitFailure, reasonOf(kit, QStringLiteral("cannot use %1").arg(target.ethernet))};
    if (kit.getNumberOfConnectedEthernetDevices() <= target.index)
        return Failed{exitFailure, reasonOf(kit, QStringLiteral("no interface %1 on that network").arg(target.index))};
    if (!kit.openEthernetDevice(target.index, keyBytes, key.size()))
        return Failed{exitFailure, reasonOf(kit, QStringLiteral("cannot open the interface"))};
    return std::nullopt;
}

void print(const QString& text)
{
    QTextStream(stdout) << text << '\n';
}

void printJson(const QJsonObject& object)
{
    QTextStream(stdout) << QJsonDocument(object).toJson(QJsonDocument::Compact) << '\n';
}

QString firmwareText(const lxFirmwareVersion& version)
{
    return QStringLiteral("%1.%2.%3.%4").arg(version.major).arg(version.minor).arg(version.revision).arg(version.build);
}

// Frames on a steady schedule, paced on the clock rather than on the sleeps; after a pause (the process was stopped,
// the machine was busy) the schedule moves on instead of sending the frames it missed in a burst.
class FramePacer
{
public:
    explicit FramePacer(int periodMs)
        : period(periodMs)
    {
        clock.start();
    }

    // Sleeps until the next frame is due.
    void waitForNextFrame()
    {
        const qint64 now = clock.elapsed();
        if (nextMs < now - period)
            nextMs = now;
        QThread::msleep(quint64(qMax<qint64>(0, nextMs - now)));
        nextMs += period;
    }

    // Whether a session check is due, once per sessionCheckMs.
    bool sessionCheckDue()
    {
        if (clock.elapsed() < nextCheckMs)
            return false;
        nextCheckMs = clock.elapsed() + sessionCheckMs;
        return true;
    }

    qint64 elapsedMs() const { return clock.elapsed(); }

private:
    QElapsedTimer clock;
    qint64 nextMs = 0;
    qint64 nextCheckMs = sessionCheckMs;
    int period;
};

// ---- the commands ----

int list(const QStringList& arguments, Failed& failed)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Lists the interfaces on USB and, with --ethernet, on that network: how each is reached, its firmware and its universes."));
    parser.addHelpOption();
    parser.addOption({QStringLiteral("ethernet"), QStringLiteral("Also ask on the network of this local IPv4 address."), QStringLiteral("ADDRESS")});
    parser.addOption({QStringLiteral("json"), QStringLiteral("One JSON object on standard output.")});
    if (const auto done = parseCommandLine(parser, arguments, failed))
        return *done;
    // Numbered per link as --index counts them, an endpoint that does not answer included: the index stays the one
    // that opens it.
    QJsonArray found;
    const QList<UsbEndpoint> endpoints = findUsbEndpoints();
    for (int index = 0; index < endpoints.size(); ++index) {
        const UsbEndpoint& endpoint = endpoints.at(index);
        Failure why = Failure::None;
        std::unique_ptr<Link> link = openUsbLink(endpoint, 100, 200, why);
        protocol::Identity identity;
        QJsonObject entry{{"link", "usb"}, {"index", index}, {"at", endpoint.name}};
        if (link && DeviceClient(std::move(link)).identify(identity)) {
            entry.insert(QStringLiteral("firmware"), firmwareText(identity.firmware));
            entry.insert(QStringLiteral("universes"), int(identity.universes));
        } else {
            entry.insert(QStringLiteral("answering"), false);
        }
        found.append(entry);
    }
    const QString network = parser.value(QStringLiteral("ethernet"));
    if (!network.isEmpty()) {
        EthernetDiscovery discovery;
        if (discovery.bind(network) != Failure::None) {
            failed = {exitFailure, QStringLiteral("%1 is not an IPv4 address of this computer").arg(network)};
            return failed.code;
        }
        const QList<DiscoveredInterface> answers = discovery.discover(discoveryWindowMs, discoveryRequests);
        for (int index = 0; index < answers.size(); ++index) {
            const DiscoveredInterface& answer = answers.at(index);
            found.append(QJsonObject{{"link", "ethernet"}, {"index", index},
                                     {"at", QStringLiteral("%1:%2").arg(answer.address.toString()).arg(answer.port)},
                                     {"firmware", firmwareText(answer.identity.firmware)}, {"universes", int(answer.identity.universes)}});
        }
    }
    if (found.isEmpty()) {
        failed = {exitFailure, network.isEmpty() ? QStringLiteral("no interface found on USB")
                                                 : QStringLiteral("no interface found on USB or on the network of %1").arg(network)};
        return failed.code;
    }
    if (parser.isSet(QStringLiteral("json"))) {
        printJson({{"interfaces", found}});
        return 0;
    }
    for (const QJsonValue& value : qAsConst(found)) {
        const QJsonObject one = value.toObject();
        const QString what = one.contains(QStringLiteral("firmware"))
            ? QStringLiteral("firmware %1, %2 universe(s)").arg(one.value("firmware").toString()).arg(one.value("universes").toInt())
            : QStringLiteral("not answering");
        print(QStringLiteral("%1 %2 %3 %4").arg(one.value("link").toString()).arg(one.value("index").toInt())
                  .arg(one.value("at").toString(), what));
    }
    return 0;
}

bool parseTarget(QCommandLineParser& parser, Target& target, Failed& failed)
{
    bool ok = false;
    target.ethernet = parser.value(QStringLiteral("ethernet"));
    target.index = parser.value(QStringLiteral("index")).toInt(&ok);
    target.keyFile = parser.value(QStringLiteral("key-file"));
    if (!ok || target.index < 0)
        failed = {exitUsage, QStringLiteral("--index takes 0 or more")};
    return ok && target.index >= 0;
}

int info(const QStringList& arguments, Failed& failed)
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
    DevKit kit;
    if (const auto problem = openInterface(kit, target)) {
        failed = *problem;
        return failed.code;
    }
    lxFirmwareVersion version{};
    lxDmxConfig timings{};
    if (!kit.readFirmwareVersion(0, version) || !kit.readDmxConfig(0, timings)) {
        failed = {exitFailure, reasonOf(kit, QStringLiteral("cannot read the interface"))};
        kit.closeDevice(0);
        return failed.code;
    }
    const int universes = kit.getNumberOfUniverses(0);
    kit.closeDevice(0);
    if (parser.isSet(QStringLiteral("json"))) {
        printJson({{"firmware", firmwareText(version)}, {"universes", universes},
                   {"timings", QJsonObject{{"break", timings.breakTime}, {"mab", timings.mabTime}, {"period", timings.period}, {"delay", timings.delay}}}});
    } else {
        print(QStringLiteral("firmware %1, %2 universe(s)").arg(firmwareText(version)).arg(universes));
        print(QStringLiteral("timings: break %1 (%2 us), mark after break %3 (%4 us), period %5 ms, delay %6 ms")
                  .arg(timings.breakTime).arg(timings.breakTime * 4).arg(timings.mabTime).arg(timings.mabTime * 4)
                  .arg(timings.period).arg(timings.delay));
    }
    return 0;
}

// DMX512-A's minimums: a break of 92 us and a mark after break of 12 us; one byte each, in 4 us and 1 ms units.
bool parseTimings(const QStringList& values, bool microseconds, lxDmxConfig& timings, QString& error)
{
    int parsed[4];
    for (int k = 0; k < 4; ++k) {
        bool ok = false;
        parsed[k] = values.at(k).toInt(&ok);
        if (!ok) {
            error = QStringLiteral("%1 is not a number").arg(values.at(k));
            return false;
        }
    }
    if (microseconds) {
        for (int k = 0; k < 2; ++k) {
            if (parsed[k] % 4 != 0) {
                error = QStringLiteral("break and mark after break go in steps of 4 us: %1 is not one").arg(parsed[k]);
                return false;
            }
            parsed[k] /= 4;
        }
    }
    const struct { const char* name; int lowest; int unit; const char* units; } limits[4] = {
        {"break", 23, 4, "us"}, {"mark after break", 3, 4, "us"}, {"period", 1, 1, "ms"}, {"delay", 0, 1, "ms"}};
    for (int k = 0; k < 4; ++k) {
        if (parsed[k] < limits[k].lowest || parsed[k] > 255) {
            const QString name = QLatin1String(limits[k].name);
            const QString unit = QLatin1String(limits[k].units);
            if (limits[k].unit == 1 || microseconds)
                error = QStringLiteral("%1 must be %2 to %3 %4").arg(name).arg(limits[k].lowest * limits[k].unit).arg(255 * limits[k].unit).arg(unit);
            else
                error = QStringLiteral("%1 must be %2 to 255 in units of 4 us (%3 to 1020 us)").arg(name).arg(limits[k].lowest).arg(limits[k].lowest * 4);
            return false;
        }
    }
    timings = {quint8(parsed[0]), quint8(parsed[1]), quint8(parsed[2]), quint8(parsed[3])};
    return true;
}

int timingsCommand(const QStringList& arguments, Failed& failed)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Reads the DMX timings, or writes them and reads them back. Values are in the interface's units "
                                                    "(break and mark after break in units of 4 us, period and delay in ms), in and out, "
                                                    "unless --us is given."));
    parser.addHelpOption();
    addTargetOptions(parser);
    parser.addOption({QStringLiteral("us"), QStringLiteral("Break and mark after break in microseconds (multiples of 4), period and delay in ms, in and out.")});
    parser.addOption({QStringLiteral("json"), QStringLiteral("One JSON object on standard output.")});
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
    lxDmxConfig wanted{};
    QString error;
    if (!values.isEmpty() && (values.size() != 4 || !parseTimings(values, parser.isSet(QStringLiteral("us")), wanted, error))) {
        failed = {exitUsage, values.size() != 4 ? QStringLiteral("give all four timings, or none") : error};
        return failed.code;
    }
    DevKit kit;
    if (const auto problem = openInterface(kit, target)) {
        failed = *problem;
        return failed.code;
    }
    lxDmxConfig timings{};
    const bool done = (values.isEmpty() || kit.writeDmxConfig(0, wanted)) && kit.readDmxConfig(0, timings);
    if (!done) {
        failed = {exitFailure, reasonOf(kit, values.isEmpty() ? QStringLiteral("cannot read the timings") : QStringLiteral("cannot write the timings"))};
        kit.closeDevice(0);
        return failed.code;
    }
    kit.closeDevice(0);
    if (!values.isEmpty() && std::memcmp(&timings, &wanted, sizeof timings) != 0) {
        failed = {exitFailure, QStringLiteral("the interface holds other timings than those written")};
        return failed.code;
    }
    // What was asked in microseconds is answered in microseconds.
    const int breakAndMabUnit = parser.isSet(QStringLiteral("us")) ? 4 : 1;
    const int breakTime = timings.breakTime * breakAndMabUnit;
    const int mabTime = timings.mabTime * breakAndMabUnit;
    if (parser.isSet(QStringLiteral("json")))
        printJson({{"break", breakTime}, {"mab", mabTime}, {"period", timings.period}, {"delay", timings.delay}});
    else
        print(QStringLiteral("%1 %2 %3 %4").arg(breakTime).arg(mabTime).arg(timings.period).arg(timings.delay));
    return 0;
}

int keyCommand(const QStringList& arguments, Failed& failed)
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
    if (what.size() != 1 || (what.first() != QLatin1String("read") && what.first() != QLatin1String("write"))) {
        failed = {exitUsage, QStringLiteral("say key read or key write")};
        return failed.code;
    }
    Target target;
    if (!parseTarget(parser, target, failed))
        return failed.code;
    QByteArray newKey;
    QString error;
    if (what.first() == QLatin1String("write") && !readSecret(parser.value(QStringLiteral("new-key-file")), newKey, error)) {
        failed = {exitUsage, error};
        return failed.code;
    }
    if (what.first() == QLatin1String("write") && target.keyFile == QLatin1String("-") && parser.value(QStringLiteral("new-key-file")) == QLatin1String("-")) {
        failed = {exitUsage, QStringLiteral("standard input cannot hold both keys: give one of them with a file")};
        return failed.code;
    }
    // An empty input is far more often a mistake (a missing file, a closed pipe) than a wish to open the interface to all.
    if (what.first() == QLatin1String("write") && newKey.isEmpty() != parser.isSet(QStringLiteral("empty"))) {
        failed = {exitUsage, newKey.isEmpty() ? QStringLiteral("the new key is empty, which lets anyone who reaches the interface open it: give --empty to mean it")
                                              : QStringLiteral("--empty sets the empty key, but a new key was given")};
        return failed.code;
    }
    DevKit kit;
    if (const auto problem = openInterface(kit, target)) {
        failed = *problem;
        return failed.code;
    }
    if (what.first() == QLatin1String("write")) {
        const bool written = kit.writeKey(0, reinterpret_cast<unsigned char*>(newKey.data()), newKey.size());
        if (!written)
            failed = {exitFailure, reasonOf(kit, QStringLiteral("cannot write the key"))};
        kit.closeDevice(0);
        return written ? 0 : failed.code;
    }
    unsigned char buffer[protocol::maxKeySize] = {};
    const bool read = kit.readKey(0, buffer, int(sizeof buffer));
    kit.closeDevice(0);
    if (!read) {
        failed = {exitFailure, reasonOf(kit, QStringLiteral("cannot read the key"))};
        return failed.code;
    }
    const QByteArray key(reinterpret_cast<const char*>(buffer), int(qstrnlen(reinterpret_cast<const char*>(buffer), sizeof buffer)));
    if (parser.isSet(QStringLiteral("json")))
        printJson({{"key", QString::fromUtf8(key)}});
    else
        print(QString::fromUtf8(key));
    return 0;
}

// The client layer itself, for what DevKit's calls do not offer (the read-back); opened as DevKit opens.
std::unique_ptr<DeviceClient> openClient(const Target& target, Failed& failed)
{
    QByteArray key;
    QString error;
    if (!target.keyFile.isEmpty() && !readSecret(target.keyFile, key, error)) {
        failed = {exitUsage, error};
        return nullptr;
    }
    Failure why = Failure::None;
    std::unique_ptr<DeviceClient> client;
    if (target.ethernet.isEmpty()) {
        client = openOnUsb(findUsbEndpoints(), target.index, key, ClientTiming{}, 200, why);
    } else {
        EthernetDiscovery discovery;
        why = discovery.bind(target.ethernet);
        if (why == Failure::None)
            client = openOnNetwork(discovery, discovery.discover(discoveryWindowMs, discoveryRequests), target.index, key, ClientTiming{}, why);
    }
    if (!client)
        failed = {exitFailure, QStringLiteral("cannot open the interface: %1").arg(QString::fromLatin1(failureText(why)))};
    return client;
}

// Holds levels on the interface; the rest of the universe stays as hosts last sent it.
int set(const QStringList& arguments, Failed& failed)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Sets channels to levels and holds them, sending the universe 25 times a second, until "
                                                    "interrupted or for --for seconds. Channels not named keep the levels the interface last had live."));
    parser.addHelpOption();
    addTargetOptions(parser);
    parser.addOption({QStringLiteral("universe"), QStringLiteral("Universe 1 or 2 (default 1)."), QStringLiteral("U"), QStringLiteral("1")});
    parser.addOption({QStringLiteral("for"), QStringLiteral("Hold for this many seconds, then close (default: until interrupted)."), QStringLiteral("SECONDS")});
    parser.addPositionalArgument(QStringLiteral("CHANNEL=LEVEL..."), QStringLiteral("Channels 1-512, levels 0-255."));
    if (const auto done = parseCommandLine(parser, arguments, failed))
        return *done;
    Target target;
    if (!parseTarget(parser, target, failed))
        return failed.code;
    QList<QPair<int, int>> changes;
    for (const QString& assignment : parser.positionalArguments()) {
        bool channelOk = false;
        bool levelOk = false;
        const int channel = assignment.section(QLatin1Char('='), 0, 0).toInt(&channelOk);
        const int level = assignment.section(QLatin1Char('='), 1).toInt(&levelOk);
        if (!assignment.contains(QLatin1Char('=')) || !channelOk || !levelOk || channel < 1 || channel > 512 || level < 0 || level > 255) {
            failed = {exitUsage, QStringLiteral("%1 is not CHANNEL=LEVEL with a channel 1-512 and a level 0-255").arg(assignment)};
            return failed.code;
        }
        changes.append({channel, level});
    }
    if (changes.isEmpty()) {
        failed = {exitUsage, QStringLiteral("say which channels to set: CHANNEL=LEVEL ...")};
        return failed.code;
    }
    bool ok = false;
    const int universe = parser.value(QStringLiteral("universe")).toInt(&ok) - 1;
    const double seconds = parser.isSet(QStringLiteral("for")) ? parser.value(QStringLiteral("for")).toDouble(&ok) : -1;
    if (!ok || universe < 0 || universe > 1 || (parser.isSet(QStringLiteral("for")) && seconds < 0)) {
        failed = {exitUsage, QStringLiteral("--universe takes 1 or 2, --for a number of seconds")};
        return failed.code;
    }
    std::unique_ptr<DeviceClient> client = openClient(target, failed);
    if (!client)
        return failed.code;
    if (universe >= client->universes()) {
        client->close();
        failed = {exitUsage, QStringLiteral("this interface has no universe %1").arg(universe + 1)};
        return failed.code;
    }
    QByteArray current;
    if (!client->readLiveLevels(universe, current)) {
        failed = {exitFailure, QStringLiteral("cannot read the universe: %1").arg(QString::fromLatin1(failureText(client->lastFailure())))};
        return failed.code;
    }
    unsigned char levels[protocol::universeSize] = {};
    std::memcpy(levels, current.constData(), sizeof levels);
    for (const auto& change : qAsConst(changes))
        levels[change.first - 1] = static_cast<unsigned char>(change.second);
    std::signal(SIGINT, stopOnSignal);
    std::signal(SIGTERM, stopOnSignal);
    FramePacer pacer(framePeriodMs);
    while (!interrupted && (seconds < 0 || pacer.elapsedMs() < qint64(seconds * 1000))) {
        client->writeDmxUniverse(universe, levels);
        lxFirmwareVersion version{};
        if (pacer.sessionCheckDue() && !client->readFirmware(version)) {
            failed = {exitFailure, QStringLiteral("the session ended: %1").arg(QString::fromLatin1(failureText(client->lastFailure())))};
            return failed.code;
        }
        pacer.waitForNextFrame();
    }
    client->close();
    return 0;
}

bool readShowFile(const QString& path, protocol::Show& show, Failed& failed)
{
    QFile file(path);
    if (path == QLatin1String("-") ? !file.open(stdin, QIODevice::ReadOnly) : !file.open(QIODevice::ReadOnly)) {
        failed = {exitUsage, QStringLiteral("cannot read %1: %2").arg(path, file.errorString())};
        return false;
    }
    QString error;
    if (!protocol::readShowJson(file.read(16 * 1024 * 1024), show, error)) {
        failed = {exitUsage, QStringLiteral("%1: %2").arg(path, error)};
        return false;
    }
    return true;
}

int showCommand(const QStringList& arguments, Failed& failed)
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
    if (words.size() != 2 || !actions.contains(words.first())) {
        failed = {exitUsage, QStringLiteral("say show check FILE, show upload FILE or show download FILE")};
        return failed.code;
    }
    const QString action = words.first();
    const QString path = words.at(1);
    Target target;
    if (!parseTarget(parser, target, failed))
        return failed.code;
    protocol::Show show;
    if (action == QLatin1String("check")) {
        if (!readShowFile(path, show, failed))
            return failed.code;
        print(QStringLiteral("%1: %2 scene(s), %3 step(s), %4 bytes stored").arg(path).arg(show.scenes.size())
                  .arg(protocol::stepCount(show)).arg(protocol::encodeShow(show).size()));
        return 0;
    }
    if (action == QLatin1String("download")) {
        std::unique_ptr<DeviceClient> client = openClient(target, failed);
        if (!client)
            return failed.code;
        QByteArray image;
        const bool read = client->readShowImage(image);
        const Failure why = client->lastFailure();
        client->close();
        if (!read) {
            failed = {exitFailure, QStringLiteral("cannot read the show: %1").arg(QString::fromLatin1(failureText(why)))};
            return failed.code;
        }
        if (image.isEmpty()) {
            failed = {exitFailure, QStringLiteral("the interface stores no show")};
            return failed.code;
        }
        if (protocol::decodeShow(image, show) != protocol::ShowCheck::Ok) {
            failed = {exitFailure, QStringLiteral("the interface's show does not check")};
            return failed.code;
        }
        QFile file(path);
        const QByteArray text = protocol::writeShowJson(show);
        const bool opened = path == QLatin1String("-") ? file.open(stdout, QIODevice::WriteOnly) : file.open(QIODevice::WriteOnly);
        if (!opened || file.write(text) != text.size()) {
            failed = {exitFailure, QStringLiteral("cannot write %1: %2").arg(path, file.errorString())};
            return failed.code;
        }
        return 0;
    }
    if (!readShowFile(path, show, failed))
        return failed.code;
    DevKit kit;
    if (const auto problem = openInterface(kit, target)) {
        failed = *problem;
        return failed.code;
    }
    const bool terminal = ::isatty(STDERR_FILENO) == 1;
    if (terminal)
        QTextStream(stderr) << QStringLiteral("uploading %1 scene(s), %2 step(s)...").arg(show.scenes.size()).arg(protocol::stepCount(show)) << Qt::flush;
    // The gathering calls in the order the demo application makes them.
    kit.clearStandAloneData();
    kit.setStandAloneDevice(0, show.device);
    for (protocol::ShowScene& scene : show.scenes) {
        kit.addStandAloneScene(scene.header);
        for (lxStep& step : scene.steps)
            kit.addStandAloneStep(step);
    }
    const bool stored = kit.writeStandAloneData(0);
    if (terminal)
        QTextStream(stderr) << (stored ? QStringLiteral(" stored\n") : QStringLiteral(" failed\n"));
    if (!stored)
        failed = {exitFailure, reasonOf(kit, QStringLiteral("the show was not stored; the interface keeps the one it had"))};
    kit.closeDevice(0);
    return stored ? 0 : failed.code;
}

// Each line of standard input is one frame: up to 512 levels, by spaces or commas; 25 frames a second.
int stream(const QStringList& arguments, Failed& failed)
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
    if (target.keyFile == QLatin1String("-")) {
        failed = {exitUsage, QStringLiteral("standard input carries the frames: give the key with a file")};
        return failed.code;
    }
    bool ok = false;
    const int universe = parser.value(QStringLiteral("universe")).toInt(&ok) - 1;
    if (!ok || universe < 0 || universe > 1) {
        failed = {exitUsage, QStringLiteral("--universe takes 1 or 2")};
        return failed.code;
    }
    DevKit kit;
    if (const auto problem = openInterface(kit, target)) {
        failed = *problem;
        return failed.code;
    }
    if (universe >= kit.getNumberOfUniverses(0)) {
        kit.closeDevice(0);
        failed = {exitUsage, QStringLiteral("this interface has no universe %1").arg(universe + 1)};
        return failed.code;
    }
    QFile input;
    input.open(stdin, QIODevice::ReadOnly);
    FramePacer pacer(framePeriodMs);
    int lineNumber = 0;
    std::signal(SIGINT, stopOnSignal);
    while (!interrupted) {
        const QByteArray line = input.readLine(64 * 1024);
        if (line.isEmpty())
            break;
        ++lineNumber;
        unsigned char levels[protocol::universeSize] = {};
        const QList<QByteArray> values = line.simplified().replace(',', ' ').split(' ');
        int channel = 0;
        for (const QByteArray& value : values) {
            if (value.isEmpty())
                continue;
            const int level = value.toInt(&ok);
            if (!ok || level < 0 || level > 255 || channel >= protocol::universeSize) {
                kit.closeDevice(0);
                failed = {exitUsage, QStringLiteral("line %1: %2").arg(lineNumber).arg(channel >= protocol::universeSize
                    ? QStringLiteral("more than 512 levels") : QStringLiteral("%1 is not a level from 0 to 255").arg(QString::fromLatin1(value)))};
                return failed.code;
            }
            levels[channel++] = static_cast<unsigned char>(level);
        }
        pacer.waitForNextFrame();
        kit.writeDmxUniverse(0, universe, levels);
        lxFirmwareVersion version{};
        if (pacer.sessionCheckDue() && !kit.readFirmwareVersion(0, version)) {
            failed = {exitFailure, reasonOf(kit, QStringLiteral("the session ended"))};
            return failed.code;
        }
    }
    // The interface outputs at its own pace: the last frame stays a little before the session ends and the show
    // takes over, so that it goes out at least once.
    QThread::msleep(quint64(2 * framePeriodMs));
    kit.closeDevice(0);
    return 0;
}

void usage()
{
    QTextStream(stdout) << QStringLiteral(
        "Usage: orvelan COMMAND [options]\n"
        "Scripts an Orvelan DMX512 interface through the device library.\n\n"
        "Commands:\n"
        "  list                 the interfaces on USB, and with --ethernet ADDRESS on that network\n"
        "  info                 firmware, universes and DMX timings\n"
        "  timings [B M P D]    read the DMX timings, or write them and read them back\n"
        "  key read|write       read the access key, or write a new one\n"
        "  set CH=LEVEL...      set channels and hold them, the rest of the universe as it was\n"
        "  stream               one frame per line of standard input, 25 a second\n"
        "  show check|upload|download FILE\n"
        "                       check a stand-alone show (JSON), store it, or read it back\n\n"
        "orvelan COMMAND --help tells more of each. The key for opening comes from --key-file FILE (or - for standard\n"
        "input), never from the command line. Exit code 0 on success; otherwise one line on standard error says why.\n");
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("orvelan"));
    QCoreApplication::setApplicationVersion(QStringLiteral(ORVELAN_VERSION));
    // Each failure is said once, in the command's own line; the library's log lines would say it again.
    QLoggingCategory::setFilterRules(QStringLiteral("orvelan.devkit.warning=false"));
    QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() < 2 || arguments.at(1) == QLatin1String("--help") || arguments.at(1) == QLatin1String("-h")) {
        usage();
        return arguments.size() < 2 ? exitUsage : 0;
    }
    if (arguments.at(1) == QLatin1String("--version")) {
        QTextStream(stdout) << "orvelan " << QCoreApplication::applicationVersion() << '\n';
        return 0;
    }
    const QString command = arguments.takeAt(1);
    arguments[0] = QStringLiteral("orvelan ") + command;
    Failed failed{0, {}};
    int code = exitUsage;
    if (command == QLatin1String("list"))
        code = list(arguments, failed);
    else if (command == QLatin1String("info"))
        code = info(arguments, failed);
    else if (command == QLatin1String("timings"))
        code = timingsCommand(arguments, failed);
    else if (command == QLatin1String("key"))
        code = keyCommand(arguments, failed);
    else if (command == QLatin1String("set"))
        code = set(arguments, failed);
    else if (command == QLatin1String("stream"))
        code = stream(arguments, failed);
    else if (command == QLatin1String("show"))
        code = showCommand(arguments, failed);
    else
        failed = {exitUsage, QStringLiteral("no command %1: try orvelan --help").arg(command)};
    if (code != 0)
        QTextStream(stderr) << "orvelan: " << (failed.reason.isEmpty() ? QStringLiteral("failed") : failed.reason) << '\n';
    return code;
}
