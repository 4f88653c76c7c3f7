// Live output: strips into the universe and the selected step, and the 40 ms send with its pauses.
#include "DialogFixture.h"
#include "MessageBoxCloser.h"

#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTimer>

// Drives the dialog's strips, timer and transfer buttons and checks what reaches the DMX output. A
// strip change goes into the live buffer and, if a step is selected, into that step; timer ticks
// turn the buffer into writeDmxUniverse calls while the device is open. A transfer holds those
// frames back until its message box is closed. The tests reach into the dialog through probe and
// read the device calls from RecordingDevKit, whose script decides the results. Tests that count
// frames have to open the device first.
class LiveOutputTest : public QObject, public DialogFixture
{
    Q_OBJECT

private slots:
    void init() { createDialog(); }
    void cleanup() { destroyDialog(); }

    void stripChangeStoresTheLevel_data();
    void stripChangeStoresTheLevel();
    void onlyTheDialogsOwnStripsCount();
    void editsWhileClosedGoOutOnTheFirstTick();
    void sendsTheWholeUniverseEveryTick();
    void transferPausesOutputUntilItsBoxIsClosed_data();
    void transferPausesOutputUntilItsBoxIsClosed();
};

void LiveOutputTest::stripChangeStoresTheLevel_data()
{
    QTest::addColumn<int>("strip");
    QTest::addColumn<int>("level");
    QTest::addColumn<bool>("withStep");

    QTest::newRow("strip 1 to 255, step selected") << 0 << 255 << true;
    QTest::newRow("strip 10 to 7, step selected") << 9 << 7 << true;
    QTest::newRow("strip 3 to 200, no step") << 2 << 200 << false;
}

void LiveOutputTest::stripChangeStoresTheLevel()
{
    QFETCH(int, strip);
    QFETCH(int, level);
    QFETCH(bool, withStep);

    // Kept before the selection is cleared, so that the step that was selected can still be read
    // afterwards.
    lxStep* step = probe->currentStep();
    QVERIFY(step);
    // currentStep() gives a reference, so this assignment deselects the step inside the dialog
    // itself.
    if (!withStep)
        probe->currentStep() = nullptr;
    RecordingDevKit::calls().clear();

    QSignalSpy spy(probe->sliders().at(strip), &CDmxSlider::valueChanged);
    probe->sliders().at(strip)->slider->setValue(level);

    // One move of the slider is expected to make the strip signal twice, so rewiring slider and
    // spin box can fail here even when the level is stored correctly.
    QCOMPARE(spy.count(), 2);
    QCOMPARE(int(probe->dmxBuffer()[strip]), level);
    // In the row "strip 3 to 200, no step" the buffer's channel 2 becomes 200 while the step keeps
    // its 0.
    QCOMPARE(int(step->channels[strip]), withStep ? level : 0);
    for (int other = 0; other < lxUniverseSize; ++other) {
        if (other != strip)
            QCOMPARE(int(probe->dmxBuffer()[other]), 0);
    }
    // No device is open, and storing a level must not cause a device call by itself.
    QCOMPARE(RecordingDevKit::names({}), QList<QByteArray>{});
}

void LiveOutputTest::onlyTheDialogsOwnStripsCount()
{
    // A direct call has no sender.
    probe->invoke("DmxSliderValueChanged", 99);
    // A strip that is not one of the dialog's ten, and a sender that is no strip at all.
    QWidget elsewhere;
    // Declared after its parent, so it is destroyed first and the parent does not try to delete an
    // object on the stack.
    CDmxSlider foreign(0, &elsewhere);
    QSpinBox notAStrip;
    // String-based connections are resolved at run time, so a renamed slot shows up only through
    // this check.
    QVERIFY(QObject::connect(&foreign, SIGNAL(valueChanged(int)), dialog.get(), SLOT(DmxSliderValueChanged(int))));
    QVERIFY(QObject::connect(&notAStrip, SIGNAL(valueChanged(int)), dialog.get(), SLOT(DmxSliderValueChanged(int))));
    foreign.spinBox->setValue(77);
    notAStrip.setValue(55);

    // The three attempts use 99, 77 and 55, so a wrong value here tells which of them got through.
    QCOMPARE(int(probe->dmxBuffer()[0]), 0);
    QCOMPARE(int(probe->currentStep()->channels[0]), 0);
}

void LiveOutputTest::editsWhileClosedGoOutOnTheFirstTick()
{
    probe->sliders().at(0)->spinBox->setValue(255);
    // Long enough for three 40 ms intervals, so a timer that sent while closed would be noticed.
    QTest::qWait(130);
    QCOMPARE(RecordingDevKit::count("writeDmxUniverse"), 0);

    openUsb();
    QTRY_VERIFY_WITH_TIMEOUT(RecordingDevKit::count("writeDmxUniverse") > 0, 2000);
    // The very first frame has to carry the edit; looking at a later one would hide a stale first
    // tick.
    const DevKitCall frame = RecordingDevKit::callsNamed("writeDmxUniverse").first();
    QCOMPARE(frame.index, 0);
    QCOMPARE(frame.universe, 0);
    QCOMPARE(frame.bytes.size(), lxUniverseSize);
    QCOMPARE(quint8(frame.bytes.at(0)), quint8(255));
    QCOMPARE(frame.bytes.mid(1), QByteArray(lxUniverseSize - 1, '\0'));

    press(probe->closeButton());
    const int sent = RecordingDevKit::count("writeDmxUniverse");
    QTest::qWait(130);
    QCOMPARE(RecordingDevKit::count("writeDmxUniverse"), sent);
}

void LiveOutputTest::sendsTheWholeUniverseEveryTick()
{
    openUsb();
    // Every 40 ms on the dot: a coarse timer would let the refresh drift by up to 2 ms either way.
    QCOMPARE(probe->timer()->interval(), 40);
    QCOMPARE(probe->timer()->timerType(), Qt::PreciseTimer);
    // The spy has to be attached before the first tick, because its count is later compared for
    // equality with the frames sent.
    QSignalSpy ticks(probe->timer(), &QTimer::timeout);
    // About ten ticks fit in here; the lower bound of three leaves room for a slow machine.
    QTest::qWait(420);
    // Every tick sends, changed or not; nothing else sends.
    QVERIFY(ticks.count() >= 3);
    QCOMPARE(RecordingDevKit::count("writeDmxUniverse"), ticks.count());
}

void LiveOutputTest::transferPausesOutputUntilItsBoxIsClosed_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<bool>("succeeds");

    QTest::newRow("Write DMX Config, success") << "writeConfigButton" << true;
    QTest::newRow("Write DMX Config, failure") << "writeConfigButton" << false;
    QTest::newRow("Read Key, failure") << "readKeyButton" << false;
    QTest::newRow("Write Key, failure") << "writeKeyButton" << false;
    QTest::newRow("Write Stand Alone Data, success") << "writeStandAloneButton" << true;
    QTest::newRow("Write Stand Alone Data, failure") << "writeStandAloneButton" << false;
}

void LiveOutputTest::transferPausesOutputUntilItsBoxIsClosed()
{
    QFETCH(QString, button);
    QFETCH(bool, succeeds);

    openUsb();
    QTRY_VERIFY_WITH_TIMEOUT(RecordingDevKit::count("writeDmxUniverse") > 0, 2000);
    // All four results are set alike, since only the call behind the pressed button matters in a
    // row.
    DevKitScript& script = RecordingDevKit::script();
    script.writeConfigResult = succeeds;
    script.readKeyResult = succeeds;
    script.writeKeyResult = succeeds;
    script.writeStandAloneResult = succeeds;

    MessageBoxCloser closer(200);
    // No real count is -1, so a callback that never ran fails the comparisons below.
    int sentBeforeBox = -1;
    int sentWhileOpen = -1;
    bool busyWhileOpen = false;
    QSignalSpy ticks(probe->timer(), &QTimer::timeout);
    qsizetype ticksWhileOpen = 0;
    // The box is up from the first poll; count from there.
    QTimer::singleShot(0, [&] { sentBeforeBox = RecordingDevKit::count("writeDmxUniverse"); });
    // The values are taken from inside the box's event loop, because press() returns only after
    // the box has closed.
    closer.whileOpen = [&] {
        sentWhileOpen = RecordingDevKit::count("writeDmxUniverse");
        busyWhileOpen = probe->busy();
        ticksWhileOpen = ticks.count();
    };
    // Rows carry names, not pointers, because Qt Test runs the _data function before init() has
    // made a dialog.
    const QMap<QString, QPushButton*> buttons = {
        {"writeConfigButton", probe->writeConfigButton()}, {"readKeyButton", probe->readKeyButton()},
        {"writeKeyButton", probe->writeKeyButton()}, {"writeStandAloneButton", probe->writeStandAloneButton()}};
    const int sentBeforePress = RecordingDevKit::count("writeDmxUniverse");
    press(buttons.value(button));

    QCOMPARE(closer.seen.size(), 1);
    QVERIFY(busyWhileOpen);
    // At 40 ms a tick, three ticks need the box to stay up for roughly 120 ms.
    QVERIFY2(ticksWhileOpen >= 3, "the timer keeps ticking inside the box");
    // The zero timer fires once an event loop runs again, so equality here shows that the transfer
    // itself let no frame out.
    QCOMPARE(sentBeforeBox, sentBeforePress);
    QCOMPARE(sentWhileOpen, sentBeforePress);
    QVERIFY(!probe->busy());
    QTRY_VERIFY_WITH_TIMEOUT(RecordingDevKit::count("writeDmxUniverse") > sentBeforePress, 2000);
}

QTEST_MAIN(LiveOutputTest)
#include "tst_liveoutput.moc"
