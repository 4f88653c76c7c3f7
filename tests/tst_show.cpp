// The stand-alone show: the initial scenes, scene and step selection, and the upload sequence.
#include "DialogFixture.h"
#include "MessageBoxCloser.h"

#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>

using Calls = QList<QByteArray>;

namespace {

// Reads the rows from top to bottom, so one comparison covers their number, wording and order.
QStringList itemTexts(QListWidget* list)
{
    QStringList texts;
    for (int i = 0; i < list->count(); ++i)
        texts.append(list->item(i)->text());
    return texts;
}

// Fixes the order used by the expected lists: button, contact, remote, DMX-in channel, DMX-in
// level. It serves both the dialog's scenes and the scenes recorded with device calls.
QList<int> triggersOf(const lxScene& scene)
{
    return {scene.button, scene.contact, scene.remote, scene.dmxInChannel, scene.dmxInLevel};
}

} // namespace

// Checks the scenes and steps the dialog holds, how selecting them moves data between model and
// controls, and what an upload sends. Selecting a scene stores the trigger combos in the scene
// being left and loads those of the new one; selecting a step loads its levels into the strips and
// the live buffer. The upload tests share upload(), which presses the button and returns the
// recorded calls without the live frames. They open the device first, since the universe count
// given there shapes the device record.
class ShowTest : public QObject, public DialogFixture
{
    Q_OBJECT

private slots:
    void init() { createDialog(); }
    void cleanup() { destroyDialog(); }

    void initialShow();
    void startUpSelection();
    void selectingASceneShowsItsTriggersAndSteps();
    void triggerEditsAreKeptWithTheirScene();
    void stripEditsStayInTheirStep();
    void selectingAStepLoadsTheLiveUniverse();
    void addSceneEdgeCases();
    void uploadSendsTheWholeShowInOrder();
    void twoUploadsEachStartWithAClear();
    void deviceRecord_data();
    void deviceRecord();
    void failedUploadRestoresCursorAndBusy();

private:
    QList<DevKitCall> upload(const QString& expectedMessage);
};

void ShowTest::initialShow()
{
    const QList<CScene*>& scenes = probe->scenes();
    QCOMPARE(scenes.size(), 2);
    QCOMPARE(int(scenes[0]->steps.size()), 2);
    QCOMPARE(int(scenes[1]->steps.size()), 3);
    // Scenes are indexed from 0 but their triggers count from 1, so the scene at index 1 is
    // expected to hold 2, 2, 2, 0, 0.
    for (int n = 0; n < 2; ++n) {
        QCOMPARE(scenes[n]->paramA, 0);
        QCOMPARE(scenes[n]->paramB, 0);
        QCOMPARE(triggersOf(*scenes[n]), (QList<int>{n + 1, n + 1, n + 1, 0, 0}));
        for (const lxStep& step : scenes[n]->steps) {
            QCOMPARE(step.paramA, 2000);
            QCOMPARE(step.paramB, 2000);
            // The length is passed explicitly because the levels are raw bytes, and a zero among
            // them must not end the comparison.
            QCOMPARE(QByteArray(reinterpret_cast<const char*>(step.channels), lxStepChannelCount),
                     QByteArray(lxStepChannelCount, '\0'));
        }
    }
    QCOMPARE(itemTexts(probe->sceneList()), (QStringList{"Scene #1", "Scene #2"}));
    // An exact match, so an item that became editable, checkable or draggable would fail.
    for (int i = 0; i < probe->sceneList()->count(); ++i)
        QCOMPARE(probe->sceneList()->item(i)->flags(), Qt::ItemIsSelectable | Qt::ItemIsEnabled);
}

void ShowTest::startUpSelection()
{
    QCOMPARE(probe->sceneList()->currentRow(), 0);
    QCOMPARE(probe->currentScene(), probe->scenes().at(0));
    // Compared by address: the dialog has to point at the scene's own step, because edits made
    // through a copy would be lost.
    QCOMPARE(probe->currentStep(), &probe->scenes().at(0)->steps[0]);
    QCOMPARE(probe->buttonCombo()->currentText(), QStringLiteral("01"));
    QCOMPARE(probe->contactCombo()->currentText(), QStringLiteral("01"));
    QCOMPARE(probe->remoteCombo()->currentText(), QStringLiteral("01"));
    // Both DMX-in triggers are 0 in the scene but look different: channel 0 is the blank entry,
    // while level 0 reads "0".
    QCOMPARE(probe->dmxInChannelCombo()->currentText(), QString());
    QCOMPARE(probe->dmxInLevelCombo()->currentText(), QStringLiteral("0"));
    QCOMPARE(itemTexts(probe->stepList()), (QStringList{"Step #1", "Step #2"}));
    QCOMPARE(probe->stepList()->currentRow(), 0);
    for (int i = 0; i < probe->stepList()->count(); ++i)
        QCOMPARE(probe->stepList()->item(i)->flags(), Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    for (CDmxSlider* strip : probe->sliders())
        QCOMPARE(strip->spinBox->value(), 0);
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(probe->dmxBuffer()), lxUniverseSize), QByteArray(lxUniverseSize, '\0'));
}

void ShowTest::selectingASceneShowsItsTriggersAndSteps()
{
    probe->sceneList()->setCurrentRow(1);
    // Row 2 exists only in the second scene, which makes it a stale row when the first scene is
    // selected again below.
    probe->stepList()->setCurrentRow(2);
    QCOMPARE(probe->currentStep(), &probe->scenes().at(1)->steps[2]);
    QCOMPARE(probe->buttonCombo()->currentText(), QStringLiteral("02"));
    QCOMPARE(probe->contactCombo()->currentText(), QStringLiteral("02"));
    QCOMPARE(probe->remoteCombo()->currentText(), QStringLiteral("02"));
    QCOMPARE(itemTexts(probe->stepList()), (QStringList{"Step #1", "Step #2", "Step #3"}));

    // Back to a scene with fewer steps: its first step, and nothing of scene 2 changed.
    probe->sceneList()->setCurrentRow(0);
    QCOMPARE(probe->currentScene(), probe->scenes().at(0));
    QCOMPARE(probe->currentStep(), &probe->scenes().at(0)->steps[0]);
    QCOMPARE(probe->stepList()->currentRow(), 0);
    QCOMPARE(probe->stepList()->count(), 2);
    // Leaving scene 2 writes its combos back, so this also shows that it did not receive the
    // triggers of scene 1.
    QCOMPARE(triggersOf(*probe->scenes().at(1)), (QList<int>{2, 2, 2, 0, 0}));
}

void ShowTest::triggerEditsAreKeptWithTheirScene()
{
    probe->buttonCombo()->setCurrentIndex(5);
    probe->dmxInChannelCombo()->setCurrentIndex(12);
    probe->dmxInLevelCombo()->setCurrentIndex(200);
    // Not stored yet: edits reach the scene when it is left.
    QCOMPARE(int(probe->scenes().at(0)->button), 1);

    probe->sceneList()->setCurrentRow(1);
    // For these combos the index is the stored value: 5, 12 and 200 arrive as they are, while
    // contact and remote keep their 1.
    QCOMPARE(triggersOf(*probe->scenes().at(0)), (QList<int>{5, 1, 1, 12, 200}));
    QCOMPARE(probe->buttonCombo()->currentText(), QStringLiteral("02"));
    // Scene 2 has channel 0, so the 12 chosen for scene 1 must not stay in the combo and be stored
    // with the wrong scene.
    QCOMPARE(probe->dmxInChannelCombo()->currentIndex(), 0);

    probe->sceneList()->setCurrentRow(0);
    QCOMPARE(probe->buttonCombo()->currentText(), QStringLiteral("05"));
    QCOMPARE(probe->dmxInChannelCombo()->currentText(), QStringLiteral("12"));
    QCOMPARE(probe->dmxInLevelCombo()->currentText(), QStringLiteral("200"));
    QCOMPARE(triggersOf(*probe->scenes().at(1)), (QList<int>{2, 2, 2, 0, 0}));
}

void ShowTest::stripEditsStayInTheirStep()
{
    lxStep& step1 = probe->scenes().at(0)->steps[0];
    lxStep& step2 = probe->scenes().at(0)->steps[1];
    // Written straight into the model while step 1 is already shown, so the strip does not know of
    // the 17 until the step is selected again.
    step1.channels[2] = 17;
    probe->stepList()->setCurrentRow(1);
    CDmxSlider* strip3 = probe->sliders().at(2);
    strip3->spinBox->setValue(200);
    QCOMPARE(int(step2.channels[2]), 200);

    probe->stepList()->setCurrentRow(0);
    // The strip goes from 200 to 17 because another step was loaded, not because of an edit. If
    // that were stored in the step being left, step 2 would lose its 200, which is checked after
    // going back.
    QCOMPARE(strip3->spinBox->value(), 17);
    QCOMPARE(int(step1.channels[2]), 17);
    QCOMPARE(int(probe->dmxBuffer()[2]), 17);

    probe->stepList()->setCurrentRow(1);
    QCOMPARE(strip3->spinBox->value(), 200);
    QCOMPARE(int(step2.channels[2]), 200);
    QCOMPARE(int(step1.channels[2]), 17);
}

void ShowTest::selectingAStepLoadsTheLiveUniverse()
{
    lxStep& step2 = probe->scenes().at(0)->steps[1];
    // Index 10 lies just past the ten strips, 511 is the last channel of the universe and 512 the
    // first one beyond it.
    step2.channels[10] = 33;
    step2.channels[511] = 44;
    step2.channels[512] = 55;
    // Held by pointer because a QSignalSpy is a QObject and can't be copied into a list.
    QList<QSignalSpy*> spies;
    for (CDmxSlider* strip : probe->sliders())
        spies.append(new QSignalSpy(strip, &CDmxSlider::valueChanged));

    probe->stepList()->setCurrentRow(1);

    // Strip changes are stored as edits, so loading a step must not make any strip report one.
    for (QSignalSpy* spy : qAsConst(spies))
        QCOMPARE(spy->count(), 0);
    qDeleteAll(spies);
    QByteArray expected(lxUniverseSize, '\0');
    expected[10] = 33;
    expected[511] = 44;
    // The 33 and 44 arrive although no strip shows them, and the 55 at index 512 has no place in
    // the universe.
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(probe->dmxBuffer()), lxUniverseSize), expected);
}

void ShowTest::addSceneEdgeCases()
{
    // The first argument is the number of steps and the second the level for every channel. With
    // no steps the level goes unused, but the scene is still added.
    probe->addScene(0, 255);
    probe->addScene(1, 255);
    const QList<CScene*>& scenes = probe->scenes();
    QCOMPARE(scenes.size(), 4);
    QCOMPARE(int(scenes[2]->steps.size()), 0);
    // The numbering goes on from the two initial scenes, so the third scene gets 3 for button,
    // contact and remote.
    QCOMPARE(triggersOf(*scenes[2]), (QList<int>{3, 3, 3, 0, 0}));
    const lxStep& full = scenes[3]->steps[0];
    QCOMPARE(full.paramA, 2000);
    QCOMPARE(full.paramB, 2000);
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(full.channels), lxStepChannelCount),
             QByteArray(lxStepChannelCount, '\xff'));
    // Four scenes give five entries: index 0 comes before the scenes, and after that the index
    // equals the scene number.
    QCOMPARE(probe->defaultSceneCombo()->count(), 5);
    QCOMPARE(probe->defaultSceneCombo()->itemText(4), QStringLiteral("4"));
    QCOMPARE(probe->defaultSceneCombo()->currentIndex(), 0);

    // A scene without steps lists none and keeps the step selected before.
    lxStep* before = probe->currentStep();
    // The test adds the row itself so that the scene without steps can be selected. An item
    // constructed with a list appends itself and belongs to that list.
    new QListWidgetItem(QStringLiteral("Scene #3"), probe->sceneList());
    probe->sceneList()->setCurrentRow(2);
    QCOMPARE(probe->currentScene(), scenes[2]);
    QCOMPARE(probe->stepList()->count(), 0);
    // After this the current scene and the current step belong to different scenes, so code must
    // not assume that the step is part of the selected scene.
    QCOMPARE(probe->currentStep(), before);
}

// Presses the upload button, expects exactly one message box reading "title|text", and returns the
// device calls made meanwhile. Callers index into the result, so the order of the calls is part of
// what they test.
QList<DevKitCall> ShowTest::upload(const QString& expectedMessage)
{
    MessageBoxCloser closer;
    // Marks the end of the log, so that calls from opening the device or from an earlier upload
    // are left out.
    const auto before = RecordingDevKit::calls().size();
    press(probe->writeStandAloneButton());
    // QCOMPARE leaves with a bare return, which a function returning a list can't contain. The
    // lambda takes that return, and the size check keeps first() from running on an empty list.
    [&] {
        QCOMPARE(closer.seen.size(), 1);
        QCOMPARE(closer.seen.first().title + QLatin1Char('|') + closer.seen.first().text, expectedMessage);
    }();
    QList<DevKitCall> calls;
    for (const DevKitCall& call : RecordingDevKit::calls().mid(before)) {
        // Live frames depend on when the timer fires and would shift the positions the callers
        // rely on.
        if (call.name != "writeDmxUniverse")
            calls.append(call);
    }
    return calls;
}

void ShowTest::uploadSendsTheWholeShowInOrder()
{
    openUsb(1);
    // Edits the upload must carry: a trigger changed with no scene change, and a level no control shows.
    probe->contactCombo()->setCurrentIndex(7);
    // Channel 1000 is beyond both the strips and the live universe, so it arrives only if the
    // whole step is sent.
    probe->scenes().at(1)->steps[2].channels[1000] = 99;
    // This reaches the first step of the first scene, which is selected at start-up.
    probe->sliders().at(0)->spinBox->setValue(128);
    QList<Qt::CursorShape> cursors;
    QList<bool> busy;
    // The hook runs during each device call, the only moment at which the cursor and the busy
    // state of a running upload can be seen.
    RecordingDevKit::script().onCall = [&](const DevKitCall& call) {
        if (call.name != "writeDmxUniverse") {
            cursors.append(dialog->cursor().shape());
            busy.append(probe->busy());
        }
    };

    const QList<DevKitCall> calls = upload(QStringLiteral("Info|Stand Alone Data written successfully"));

    QList<QByteArray> names;
    for (const DevKitCall& call : calls)
        names.append(call.name);
    // Each scene is followed by its own steps, two for the first and three for the second, and the
    // data is cleared before anything is added.
    QCOMPARE(names, (Calls{"clearStandAloneData", "getNumberOfUniverses", "setStandAloneDevice",
                           "addStandAloneScene", "addStandAloneStep", "addStandAloneStep",
                           "addStandAloneScene", "addStandAloneStep", "addStandAloneStep", "addStandAloneStep",
                           "writeStandAloneData"}));
    // The contact trigger is 7 although the scene was never left, so the upload has to store the
    // combos before it gathers the scenes.
    QCOMPARE(triggersOf(calls[3].scene), (QList<int>{1, 7, 1, 0, 0}));
    QCOMPARE(triggersOf(calls[6].scene), (QList<int>{2, 2, 2, 0, 0}));
    for (int i : {3, 6}) {
        QCOMPARE(calls[i].scene.paramA, 0);
        QCOMPARE(calls[i].scene.paramB, 0);
    }
    QByteArray step1(lxStepChannelCount, '\0');
    // 128 does not fit a signed char; the cast keeps the bits, which are what the byte comparison
    // looks at.
    step1[0] = char(128);
    // Counted across both scenes: two steps in the first plus the third of the second make it the
    // fifth.
    QByteArray step5(lxStepChannelCount, '\0');
    step5[1000] = 99;
    const QList<QByteArray> levels = {step1, QByteArray(lxStepChannelCount, '\0'), QByteArray(lxStepChannelCount, '\0'),
                                      QByteArray(lxStepChannelCount, '\0'), step5};
    // Positions of the addStandAloneStep calls. Position 6 is missing because the second scene is
    // added there.
    const QList<int> stepCalls = {4, 5, 7, 8, 9};
    for (int s = 0; s < stepCalls.size(); ++s) {
        const lxStep& step = calls[stepCalls[s]].step;
        QCOMPARE(step.paramA, 2000);
        QCOMPARE(step.paramB, 2000);
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(step.channels), lxStepChannelCount), levels[s]);
    }
    QCOMPARE(calls[2].index, 0);
    QCOMPARE(calls.last().index, 0);
    // The wait cursor covers the gathering, not the write itself.
    QCOMPARE(cursors.size(), calls.size());
    QCOMPARE(cursors.first(), Qt::WaitCursor);
    // Of the eleven calls, the tenth still sees the wait cursor and only the eleventh, the write,
    // sees the arrow.
    QCOMPARE(cursors.at(cursors.size() - 2), Qt::WaitCursor);
    QCOMPARE(cursors.last(), Qt::ArrowCursor);
    // Unlike the cursor, the busy state has to last through the write as well.
    QVERIFY(!busy.contains(false));
    QVERIFY(!probe->busy());
    QCOMPARE(dialog->cursor().shape(), Qt::ArrowCursor);
}

void ShowTest::twoUploadsEachStartWithAClear()
{
    openUsb(1);
    const QList<DevKitCall> first = upload(QStringLiteral("Info|Stand Alone Data written successfully"));
    const QList<DevKitCall> second = upload(QStringLiteral("Info|Stand Alone Data written successfully"));
    // A second upload that still carried scenes from the first would send more calls.
    QCOMPARE(second.size(), first.size());
    QCOMPARE(second.first().name, QByteArray("clearStandAloneData"));
    for (int i = 0; i < first.size(); ++i) {
        QCOMPARE(second[i].name, first[i].name);
        QCOMPARE(triggersOf(second[i].scene), triggersOf(first[i].scene));
    }
}

void ShowTest::deviceRecord_data()
{
    QTest::addColumn<int>("universes");
    QTest::addColumn<int>("ioConfig");     // -1: leave as opened
    QTest::addColumn<int>("channelsU1");   // combo index, -1: leave
    QTest::addColumn<int>("channelsU2");   // combo index, -1: leave
    QTest::addColumn<int>("defaultScene");
    QTest::addColumn<QList<int>>("record"); // channelsU1, channelsU2, ioConfig, defaultScene

    QTest::newRow("one universe") << 1 << -1 << -1 << -1 << 0 << QList<int>{512, 0, 0, 0};
    // The second universe's combo is set to index 9, yet its count is recorded as 0 because the
    // device has only one universe.
    QTest::newRow("one universe ignores U2") << 1 << -1 << 6 << 9 << 2 << QList<int>{150, 0, 0, 2};
    QTest::newRow("two, DMX 1 Out") << 2 << 0 << -1 << -1 << 1 << QList<int>{512, 0, 0, 1};
    QTest::newRow("two, both out") << 2 << 1 << -1 << -1 << 0 << QList<int>{512, 512, 1, 0};
    // Combo indexes are not channel counts: index 1 stands for 16 channels and index 8 for 224.
    QTest::newRow("two, both out, U2 chosen") << 2 << 1 << 1 << 8 << 0 << QList<int>{16, 224, 1, 0};
    // The first universe is set to index 0, which records 0 channels, while the untouched second
    // one keeps 512.
    QTest::newRow("two, DMX 2 In") << 2 << 2 << 0 << -1 << 2 << QList<int>{0, 512, 2, 2};
    // With three universes the second count is 0 even though the I/O setting of 1 is recorded, so
    // the condition is exactly two, not two or more.
    QTest::newRow("three counts as not two") << 3 << 1 << -1 << -1 << 0 << QList<int>{512, 0, 1, 0};
}

void ShowTest::deviceRecord()
{
    QFETCH(int, universes);
    QFETCH(int, ioConfig);
    QFETCH(int, channelsU1);
    QFETCH(int, channelsU2);
    QFETCH(int, defaultScene);
    QFETCH(QList<int>, record);

    // Opening comes before the choices, because a -1 in a row means the value the combo has once
    // the device is open.
    openUsb(universes);
    if (ioConfig >= 0)
        choose(probe->ioConfigCombo(), ioConfig);
    if (channelsU1 >= 0)
        choose(probe->channelsU1Combo(), channelsU1);
    if (channelsU2 >= 0)
        choose(probe->channelsU2Combo(), channelsU2);
    choose(probe->defaultSceneCombo(), defaultScene);

    const QList<DevKitCall> calls = upload(QStringLiteral("Info|Stand Alone Data written successfully"));
    // The record travels with setStandAloneDevice, the third call after the clear and the universe
    // query.
    const lxDevice device = calls.at(2).device;
    QCOMPARE((QList<int>{device.channelsU1, device.channelsU2, device.ioConfig, device.defaultScene}), record);
}

void ShowTest::failedUploadRestoresCursorAndBusy()
{
    openUsb(1);
    // Only the last call fails, so everything before it is still sent and the clean-up after a
    // complete gathering is what gets tested.
    RecordingDevKit::script().writeStandAloneResult = false;
    const QList<DevKitCall> calls = upload(QStringLiteral("Error|Can not write Stand Alone Data"));
    QCOMPARE(calls.last().name, QByteArray("writeStandAloneData"));
    QCOMPARE(dialog->cursor().shape(), Qt::ArrowCursor);
    QVERIFY(!probe->busy());
    // The failure must leave the show as it was, ready for another try.
    QCOMPARE(triggersOf(*probe->scenes().at(0)), (QList<int>{1, 1, 1, 0, 0}));

    // Pressing again repeats the whole sequence.
    RecordingDevKit::script().writeStandAloneResult = true;
    const QList<DevKitCall> again = upload(QStringLiteral("Info|Stand Alone Data written successfully"));
    // The same number of calls shows that the retry starts from the beginning and does not resume
    // at the failed write.
    QCOMPARE(again.size(), calls.size());
}

// The dialog and its message boxes are widgets, so the tests need a full QApplication.
QTEST_MAIN(ShowTest)
#include "tst_show.moc"
