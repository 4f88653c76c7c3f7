// The choice of each universe's RDM line, and the adapter the core reaches it through: the call made in the event
// loop whatever thread asked, and the answer handed back under the interface's lock.
#include "RdmLines.h"
#include "ScriptedRdmController.h"

#include <QCoreApplication>
#include <QTest>
#include <QThread>

#include <thread>

using namespace orvelan;

class RdmLinesTest : public QObject
{
    Q_OBJECT

private slots:
    void theFirstThatAppliesIsChosen();
    void callsRunInTheEventLoopAndAnswerUnderTheLock();
};

void RdmLinesTest::theFirstThatAppliesIsChosen()
{
    QObject context;
    RdmLines lines(&context, nullptr);
    ScriptedRdmController fixtures, widget, ola, artnet;
    QVERIFY(!lines.line(0) && !lines.line(1) && !lines.line(2) && !lines.line(-1));
    lines.offer(0, RdmLines::ArtNet, &artnet);
    lines.offer(1, RdmLines::ArtNet, &artnet);
    QCOMPARE(lines.chosen(0), &artnet);
    lines.offer(0, RdmLines::Ola, &ola);
    lines.offer(0, RdmLines::VirtualFixtures, &fixtures);
    lines.offer(0, RdmLines::UsbPro, &widget);
    QCOMPARE(lines.chosen(0), &fixtures);
    QCOMPARE(lines.chosen(1), &artnet);
    lines.offer(0, RdmLines::VirtualFixtures, nullptr);
    QCOMPARE(lines.chosen(0), &widget);
    QCOMPARE(lines.line(0)->describe(), widget.describe());
    lines.offer(1, RdmLines::ArtNet, nullptr);
    QVERIFY(!lines.line(1));
}

void RdmLinesTest::callsRunInTheEventLoopAndAnswerUnderTheLock()
{
    QObject context;
    std::recursive_mutex lock;
    RdmLines lines(&context, &lock);
    ScriptedRdmController line;
    lines.offer(0, RdmLines::UsbPro, &line);

    QThread* sentFrom = nullptr;
    line.answerRequest = [&](const RdmRequest&) {
        sentFrom = QThread::currentThread();
        RdmOutcome outcome;
        outcome.status = RdmOutcome::Ack;
        return outcome;
    };
    bool heldTheLock = false;
    int answers = 0;
    // Asked from another thread, as the line's thread asks; nothing reaches the controller until the event loop runs.
    std::thread asker([&] {
        lines.line(0)->send(RdmRequest{}, [&](const RdmOutcome& outcome) {
            // Another thread cannot take the lock while the answer is handed over.
            std::thread probe([&] {
                heldTheLock = !lock.try_lock();
                if (!heldTheLock)
                    lock.unlock();
            });
            probe.join();
            ++answers;
            QCOMPARE(int(outcome.status), int(RdmOutcome::Ack));
        });
    });
    asker.join();
    QVERIFY(line.sent.isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(answers, 1, 5000);
    QCOMPARE(sentFrom, QThread::currentThread());
    QCOMPARE(line.sent.size(), 1);
    QVERIFY(heldTheLock);
}

QTEST_GUILESS_MAIN(RdmLinesTest)
#include "tst_rdmlines.moc"
