// RDM discovery through olad: our OLA line (OlaRdmController, what the interface's --ola runs) against OLA's own
// ola_rdm_discover, each finding the same 32 dummy responders of one olad, in rounds that take turns. Runs in a
// network namespace of its own, as root (olad runs as nobody); elsewhere the row says why it is skipped.
#include "DummyOlad.h"
#include "Measure.h"
#include "outputs/OlaRdmController.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdio>

using namespace orvelan;
using namespace orvelan::bench;

namespace {

constexpr int olaUniverse = 1;
constexpr int responders = 32;
const QString name = QStringLiteral("rdm_discovery_32_ola_line_vs_ola_rdm_discover_ms");

// One full discovery through our line: its time, and whether it found every responder.
double ours(bool& complete)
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

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    const int rounds = argc > 1 ? std::max(1, QString::fromLocal8Bit(argv[1]).toInt()) : 5;
    QTemporaryDir home;
    DummyOlad olad;
    QString why = qEnvironmentVariableIsEmpty("ORVELAN_NETNS") ? QStringLiteral("not in a network namespace of its own")
                                                                 : olad.start(home.path(), olaUniverse, responders);
    if (!why.isEmpty()) {
        std::printf("rdm_ola_rows\t-\t-\t-\t-\tskipped: %s\t-\n", qPrintable(why));
        return 0;
    }
    Figure figure = measuredFigure(name, {}, {}, QStringLiteral("<= %1 and ratio <= 1.5").arg(RdmController::discoveryDeadlineMs),
                                   QStringLiteral("ola_rdm_discover --full"));
    // One of each first, unmeasured: olad's first discovery of a universe also builds what it keeps of it.
    bool warm = false;
    ours(warm);
    theirs(olad, warm);
    for (int round = 0; round < rounds; ++round) {
        bool oursComplete = false;
        bool theirsComplete = false;
        // Turns alternate, so that neither side always runs on a warmer olad.
        if (round % 2 == 0) {
            figure.values.append(ours(oursComplete));
            figure.baselines.append(theirs(olad, theirsComplete));
        } else {
            figure.baselines.append(theirs(olad, theirsComplete));
            figure.values.append(ours(oursComplete));
        }
        figure.complete.append(oursComplete && theirsComplete);
    }
    std::printf("%s\n", qPrintable(line(figure)));
    return 0;
}
