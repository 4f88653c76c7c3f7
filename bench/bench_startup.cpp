// Start-up time and peak memory at start-up of the demo dialog against a bare QDialog, each in fresh processes.
#include "DevKitTest.h"
#include "Measure.h"

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <cstdio>

namespace {

// Reads the high-water mark of resident memory, so a peak already freed by the time of the call
// still counts. Gives 0 when the status cannot be opened or holds no such line.
int peakMemoryKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        // "VmHWM:   51200 kB" loses its six-character label, is trimmed and split at the space,
        // and gives 51200.
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toInt();
    }
    return 0;
}

// The child: builds its window, shows it, and reports once it is on screen.
int child(int argc, char* argv[], bool dialog)
{
    QApplication application(argc, argv);
    std::unique_ptr<QDialog> window = dialog ? std::unique_ptr<QDialog>(new DevKitTest) : std::make_unique<QDialog>();
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get()))
        return 1;
    std::printf("shown %d\n", peakMemoryKb());
    // Stdout is a pipe to the parent and so fully buffered: unflushed, the line would arrive only
    // at exit, and the time would include tearing the window down.
    std::fflush(stdout);
    return 0;
}

struct Run
{
    double ms;
    int peakKb;
};

// Runs this same executable again as a child and times it from just before the launch until its
// line arrives, so process creation and library loading count.
Run measure(const QString& self, const QString& mode)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process.setProcessEnvironment(environment);
    QElapsedTimer timer;
    timer.start();
    process.start(self, {QStringLiteral("--child"), mode});
    QByteArray line;
    // The wait fails when the child exits or stays silent for ten seconds, so a child that never
    // reports cannot hang the bench.
    while (!line.startsWith("shown") && process.waitForReadyRead(10000))
        line += process.readLine();
    const double ms = timer.nsecsElapsed() / 1e6;
    process.waitForFinished(5000);
    return {ms, line.mid(6).trimmed().toInt()};
}

} // namespace

int main(int argc, char* argv[])
{
    // Decided before the application object below is made: a process may hold only one, and the
    // child needs a QApplication for its widgets.
    if (argc > 2 && QByteArray(argv[1]) == "--child")
        return child(argc, argv, QByteArray(argv[2]) == "dialog");

    QCoreApplication application(argc, argv);
    const QString self = QCoreApplication::applicationFilePath();
    orvelan::bench::Figure startup, memory;
    startup.name = QStringLiteral("startup_ms");
    memory.name = QStringLiteral("peak_memory_at_start_kB");
    startup.baselineIs = memory.baselineIs = QStringLiteral("bare QDialog program");
    // Alternating runs, so that a busy moment of the machine hits both alike; the median of each.
    for (int run = 0; run < 7; ++run) {
        const Run dialog = measure(self, QStringLiteral("dialog"));
        const Run bare = measure(self, QStringLiteral("bare"));
        startup.values.append(dialog.ms);
        startup.baselines.append(bare.ms);
        memory.values.append(dialog.peakKb);
        memory.baselines.append(bare.peakKb);
    }
    std::printf("%s\n%s\n", qPrintable(orvelan::bench::line(startup)), qPrintable(orvelan::bench::line(memory)));
    return 0;
}
