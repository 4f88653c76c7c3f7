// RDM discovery of 32 responders: our OLA line (OlaRdmController, what the interface's --ola runs), orvelan rdm
// discover through a virtual interface behind --ola, and orvelan rdm discover through one with --rdm-fixtures 32,
// each against OLA's own ola_rdm_discover finding 32 dummy responders of one olad, in rounds that take turns. Runs
// in a network namespace of its own, as root (olad runs as nobody); elsewhere the rows say why they are skipped.
#include "DummyOlad.h"
#include "Measure.h"
#include "outputs/OlaRdmController.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <functional>

using namespace orvelan;
using namespace orvelan::bench;

namespace {

constexpr int olaUniverse = 1;
constexpr int responders = 32;

// One full discovery through our line: its time, and whether it found every responder.
double throughOurLine(bool& complete)
{
    OlaRdmController controller(olaUniverse);
    QElapsedTimer timer;
    bool done = false;
    timer.start();
    controller.discover(RdmDiscovery::Full, [&](const RdmDiscoveryOutcome& outcome) {
        complete = outcome.status == RdmDiscoveryOutcome::Complete && outcome.uids.size() == responders;
        done = true;
    });
    if (!QTest::qWaitFor([&done] { return done; }, int(RdmController::discoveryDeadlineMs) + 5000))
        complete = false;
    return timer.nsecsElapsed() / 1e6;
}

// The whole path a person takes: the orvelan command, the interface (the one environment's runtime folder leads to),
// and its line.
double command(const QProcessEnvironment& environment, bool& complete)
{
    QProcess orvelan;
    orvelan.setProcessEnvironment(environment);
    QElapsedTimer timer;
    timer.start();
    orvelan.start(QStringLiteral(ORVELAN_CLI), {"rdm", "discover", "--json"});
    const bool finished = orvelan.waitForFinished(int(RdmController::discoveryDeadlineMs) + 5000);
    const double ms = timer.nsecsElapsed() / 1e6;
    const QJsonObject found = QJsonDocument::fromJson(orvelan.readAllStandardOutput()).object();
    complete = finished && found.value(QStringLiteral("complete")).toBool()
               && found.value(QStringLiteral("responders")).toVariant().toStringList().size() == responders;
    if (!finished)
        orvelan.kill();
    orvelan.waitForFinished(1000);
    return ms;
}

// The same by OLA's own tool, a process of its own as a person runs it.
double theirs(const DummyOlad& olad, bool& complete)
{
    QElapsedTimer timer;
    timer.start();
    const QByteArray listed = olad.run({"ola_rdm_discover", "-u", QString::number(olaUniverse), "--full"});
    const double ms = timer.nsecsElapsed() / 1e6;
    complete = listed.count('\n') == responders;
    return ms;
}

// Rounds of one of ours against OLA's tool, turns alternating so that neither side always runs on a warmer olad,
// after one of each unmeasured (olad's first discovery of a universe also builds what it keeps of it).
Figure measure(const QString& name, const std::function<double(bool&)>& ours, const DummyOlad& olad, int rounds,
               const QString& target)
{
    Figure figure = measuredFigure(name, {}, {}, target, QStringLiteral("ola_rdm_discover --full"));
    bool warm = false;
    ours(warm);
    theirs(olad, warm);
    for (int round = 0; round < rounds; ++round) {
        bool oursComplete = false;
        bool theirsComplete = false;
        if (round % 2 == 0) {
            figure.values.append(ours(oursComplete));
            figure.baselines.append(theirs(olad, theirsComplete));
        } else {
            figure.baselines.append(theirs(olad, theirsComplete));
            figure.values.append(ours(oursComplete));
        }
        figure.complete.append(oursComplete && theirsComplete);
    }
    return figure;
}

// Starts a virtual interface whose USB side is in environment's runtime folder; empty when it is ready, else why not.
QString startInterface(QProcess& interface, const QProcessEnvironment& environment, const QStringList& line, const QString& state)
{
    QDir().mkpath(environment.value(QStringLiteral("XDG_RUNTIME_DIR")));
    interface.setProcessEnvironment(environment);
    interface.setProcessChannelMode(QProcess::MergedChannels);
    interface.start(QStringLiteral(ORVELAN_VIRTUAL_INTERFACE), QStringList{"--no-ethernet", "--state", state} + line);
    QByteArray started;
    for (int attempt = 0; attempt < 100 && !started.contains(" ready"); ++attempt) {
        interface.waitForReadyRead(100);
        started += interface.readAll();
    }
    return started.contains(" ready") ? QString() : QStringLiteral("a virtual interface did not start");
}

void stopInterface(QProcess& interface)
{
    interface.terminate();
    if (!interface.waitForFinished(5000))
        interface.kill();
    interface.waitForFinished(1000);
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    const int rounds = argc > 1 ? std::max(1, QString::fromLocal8Bit(argv[1]).toInt()) : 5;
    QTemporaryDir home;
    DummyOlad olad;
    QString why = qEnvironmentVariableIsEmpty("ORVELAN_NETNS") ? QStringLiteral("not in a network namespace of its own")
                                                                 : olad.start(home.path(), olaUniverse, responders);
    // Two interfaces, each with its own runtime folder (so its own USB side, where the command finds it): one behind
    // --ola, one with the virtual fixtures on its line.
    const auto environmentFor = [&home](const QString& name) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.filePath(name + QStringLiteral("/runtime")));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(name + QStringLiteral("/data")));
        return environment;
    };
    const QProcessEnvironment viaOla = environmentFor(QStringLiteral("ola"));
    const QProcessEnvironment viaFixtures = environmentFor(QStringLiteral("fixtures"));
    QProcess olaInterface;
    QProcess fixturesInterface;
    if (why.isEmpty())
        why = startInterface(olaInterface, viaOla, {"--ola", QString::number(olaUniverse)}, home.filePath(QStringLiteral("ola/state")));
    if (why.isEmpty())
        why = startInterface(fixturesInterface, viaFixtures, {"--rdm-fixtures", QString::number(responders)},
                             home.filePath(QStringLiteral("fixtures/state")));
    if (!why.isEmpty()) {
        std::printf("rdm_ola_rows\t-\t-\t-\t-\tskipped: %s\t-\n", qPrintable(why));
        return 0;
    }
    // Within the discovery's deadline all; the line alone also near OLA's tool. The command also opens a session
    // (its handshake and key) and asks in turns, which OLA's tool has no part of: its ratio is shown, not judged.
    const QString withinDeadline = QStringLiteral("<= %1").arg(RdmController::discoveryDeadlineMs);
    const Figure figures[] = {
        measure(QStringLiteral("rdm_discovery_32_ola_line_vs_ola_rdm_discover_ms"), throughOurLine, olad, rounds,
                withinDeadline + QStringLiteral(" and ratio <= 1.5")),
        measure(QStringLiteral("rdm_discovery_32_orvelan_via_ola_vs_ola_rdm_discover_ms"),
                [&viaOla](bool& complete) { return command(viaOla, complete); }, olad, rounds, withinDeadline),
        measure(QStringLiteral("rdm_discovery_32_orvelan_fixtures_vs_ola_rdm_discover_ms"),
                [&viaFixtures](bool& complete) { return command(viaFixtures, complete); }, olad, rounds, withinDeadline)};
    for (const Figure& figure : figures)
        std::printf("%s\n", qPrintable(bench::line(figure)));
    stopInterface(olaInterface);
    stopInterface(fixturesInterface);
    return 0;
}
