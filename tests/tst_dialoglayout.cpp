// The dialog as built: title, flags, slot table, every item list, grid places and connections.
#include "DialogFixture.h"

#include <QScrollArea>
#include "MessageBoxCloser.h"
#include "SlotTrace.h"

#include <QAccessible>
#include <QAction>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>

using Items = QMap<int, QString>;
// QMargins is a column type in gridPlaces_data(), and QTest stores and fetches columns as meta
// types, so the type has to be declared before either use.
Q_DECLARE_METATYPE(QMargins)

class DialogLayoutTest : public QObject, public DialogFixture
{
    Q_OBJECT

private slots:
    // QTest runs init() before every test function and again before every data row, so each row
    // starts on a newly built dialog and no selection carries over.
    void init() { createDialog(); }
    // Runs after each row too, also when a check in it has failed and returned early.
    void cleanup() { destroyDialog(); }

    void titleAndWindowFlags();
    void slotTableInOrder();
    void constructionRunsOnlyTheInitialSelection();
    void constructionCallsNoDeviceButTheUniverseCount();
    void comboItems_data();
    void comboItems();
    void gridPlaces_data();
    void gridPlaces();
    void groupsAndOuterLayout();
    void buttonCaptions();
    void openButtonsStayFixedWidth();
    void buttonsActOnPress_data();
    void buttonsActOnPress();
    void keyFieldIsMaskedWithAToggle();
    void inputsSayWhatTheyAre_data();
    void inputsSayWhatTheyAre();
};

void DialogLayoutTest::titleAndWindowFlags()
{
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Orvelan interface demo application"));
    // The window type is a value in the low bits, not a single flag, so it is cut out with the
    // mask and compared whole; the hints after it are separate bits and can be tested one by one.
    const Qt::WindowFlags flags = dialog->windowFlags();
    QCOMPARE(flags & Qt::WindowType_Mask, Qt::Dialog);
    QVERIFY(flags.testFlag(Qt::WindowTitleHint));
    QVERIFY(flags.testFlag(Qt::WindowSystemMenuHint));
    QVERIFY(flags.testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
    // The dialog can be minimized and closed but offers neither a maximize button nor a context
    // help button, so both hints must be absent, not merely unmentioned.
    QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowContextHelpButtonHint));
}

// Reads the slots back from the meta object and compares them as an ordered list, so adding,
// removing, renaming or moving a slot fails here, as does making one public or declaring a signal.
void DialogLayoutTest::slotTableInOrder()
{
    const QMetaObject& meta = DevKitTest::staticMetaObject;
    QList<QByteArray> declared;
    // methodOffset() is the index of the first method the class declares itself; starting there
    // leaves out what it inherits.
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
        QCOMPARE(meta.method(i).methodType(), QMetaMethod::Slot);
        QCOMPARE(meta.method(i).access(), QMetaMethod::Private);
        declared.append(meta.method(i).methodSignature());
    }
    // The meta object holds normalized signatures: argument types only, no names and no spaces. A
    // slot that takes a value must be listed as "IOConfigChanged(int)".
    const QList<QByteArray> expected = {"Timer()", "OpenUsbDevice()", "OpenEthernetDevice()", "CloseDevice()",
                                        "ReadFirmware()", "ReadKey()", "WriteKey()", "ReadConfig()",
                                        "WriteConfig()", "IOConfigChanged(int)", "SceneChanged()",
                                        "StepChanged()", "WriteStandAlone()", "DmxSliderValueChanged(int)"};
    QCOMPARE(declared, expected);
    // With no properties of its own, the class has a total count equal to the number it inherits,
    // which is the offset.
    QCOMPARE(meta.propertyCount(), meta.propertyOffset());
}

void DialogLayoutTest::constructionRunsOnlyTheInitialSelection()
{
    // Filling a combo after connecting it would run its slot here.
    destroyDialog();
    // The trace has to run before the constructor does and stop before the comparison, so that it
    // covers construction and nothing else. The dialog that init() built is gone by then.
    SlotTrace::start(DevKitTest::staticMetaObject);
    createDialog();
    SlotTrace::stop();
    // The order counts as well: the scene selection is handled before the step selection. The
    // parentheses around the list keep the macro from splitting it at its comma.
    QCOMPARE(SlotTrace::activated(), (QList<QByteArray>{"SceneChanged()", "StepChanged()"}));
}

void DialogLayoutTest::constructionCallsNoDeviceButTheUniverseCount()
{
    // Builds the dialog afresh and compares the whole record of calls, so one call too many, or
    // one left over from the dialog that init() built, fails the test.
    destroyDialog();
    createDialog();
    QCOMPARE(RecordingDevKit::names(), (QList<QByteArray>{"DevKit", "getNumberOfUniverses"}));
    QVERIFY(probe->timer()->isActive());
    // In milliseconds: a repeating 40 ms timer fires 25 times a second, and it already runs
    // although no device has been opened.
    QCOMPARE(probe->timer()->interval(), 40);
    QVERIFY(!probe->timer()->isSingleShot());
}

void DialogLayoutTest::comboItems_data()
{
    // "items" maps an index to the text expected there and may be a sample of the list; "count"
    // fixes the full length. "current" is the index selected right after construction, where -1
    // means that nothing is selected.
    QTest::addColumn<QString>("combo");
    QTest::addColumn<int>("count");
    QTest::addColumn<Items>("items");
    QTest::addColumn<int>("current");

    // The samples sit where the format could go wrong: 9 to 10 shows lower-case letters, 15 to 16
    // the step to two digits, and 0 that there is no padding ("0x0", not "0x00").
    const QMap<int, QString> timing = {{0, "0x0"}, {9, "0x9"}, {10, "0xa"}, {15, "0xf"}, {16, "0x10"}, {255, "0xff"}};
    for (const char* name : {"breakCombo", "mabCombo", "periodCombo", "delayCombo"})
        QTest::newRow(name) << name << 256 << timing << -1;

    QTest::newRow("ioConfigCombo") << "ioConfigCombo" << 3
                                   << QMap<int, QString>{{0, "DMX 1 Out"}, {1, "DMX 1 Out / DMX 2 Out"}, {2, "DMX 1 Out / DMX 2 In"}}
                                   << 0;
    // Here the index is not the channel count: index 1 stands for 16 channels and index 13 for
    // 512. This list is checked in full because its steps are uneven.
    QMap<int, QString> counts;
    const QStringList countTexts = {"0", "16", "32", "64", "96", "128", "150", "192", "224", "256", "320", "384", "448", "512"};
    for (int i = 0; i < countTexts.size(); ++i)
        counts.insert(i, countTexts.at(i));
    // Universe 1 starts at index 13, "512", and universe 2 at index 0, "0".
    QTest::newRow("channelsU1Combo") << "channelsU1Combo" << 14 << counts << 13;
    QTest::newRow("channelsU2Combo") << "channelsU2Combo" << 14 << counts << 0;
    // The blank first entry stands for no choice and makes the index equal to the number shown:
    // index 2 reads "2".
    QTest::newRow("defaultSceneCombo") << "defaultSceneCombo" << 3 << QMap<int, QString>{{0, ""}, {1, "1"}, {2, "2"}} << 0;

    // Numbers below ten are padded to two digits here, unlike in the scene and DMX input lists, so
    // index 7 must read "07".
    QMap<int, QString> ten = {{0, ""}, {1, "01"}, {2, "02"}, {3, "03"}, {4, "04"}, {5, "05"},
                              {6, "06"}, {7, "07"}, {8, "08"}, {9, "09"}, {10, "10"}};
    QTest::newRow("buttonCombo") << "buttonCombo" << 11 << ten << 1;
    QTest::newRow("remoteCombo") << "remoteCombo" << 11 << ten << 1;
    // The contact list goes on to 15 from the same first eleven entries. From 11 on a number has
    // two digits anyway, so it needs no padding.
    QMap<int, QString> fifteen = ten;
    for (int k = 11; k <= 15; ++k)
        fifteen.insert(k, QString::number(k));
    QTest::newRow("contactCombo") << "contactCombo" << 16 << fifteen << 1;
    // Channel and level both have 256 entries but differ at index 0: a blank for the channel,
    // where 0 is no choice, and "0" for the level, where it is a value.
    QTest::newRow("dmxInChannelCombo") << "dmxInChannelCombo" << 256
                                       << QMap<int, QString>{{0, ""}, {1, "1"}, {9, "9"}, {10, "10"}, {255, "255"}} << 0;
    QTest::newRow("dmxInLevelCombo") << "dmxInLevelCombo" << 256
                                     << QMap<int, QString>{{0, "0"}, {1, "1"}, {9, "9"}, {10, "10"}, {255, "255"}} << 0;
}

void DialogLayoutTest::comboItems()
{
    QFETCH(QString, combo);
    QFETCH(int, count);
    QFETCH(Items, items);
    QFETCH(int, current);

    // The data rows are built apart from any dialog, so they carry names, and this table turns a
    // name into the widget of the dialog made for the current row.
    const QMap<QString, QComboBox*> combos = {
        {"breakCombo", probe->breakCombo()}, {"mabCombo", probe->mabCombo()},
        {"periodCombo", probe->periodCombo()}, {"delayCombo", probe->delayCombo()},
        {"ioConfigCombo", probe->ioConfigCombo()}, {"channelsU1Combo", probe->channelsU1Combo()},
        {"channelsU2Combo", probe->channelsU2Combo()}, {"defaultSceneCombo", probe->defaultSceneCombo()},
        {"buttonCombo", probe->buttonCombo()}, {"contactCombo", probe->contactCombo()},
        {"remoteCombo", probe->remoteCombo()}, {"dmxInChannelCombo", probe->dmxInChannelCombo()},
        {"dmxInLevelCombo", probe->dmxInLevelCombo()}};
    // value() gives a null pointer for a name that is not in the table, so a misspelt row stops at
    // the next check instead of crashing.
    QComboBox* box = combos.value(combo);
    QVERIFY(box);
    QCOMPARE(box->count(), count);
    // Looks only at the indexes the row lists. The count is compared first, because itemText()
    // returns an empty string for an index out of range and would then match an expected blank.
    for (auto it = items.cbegin(); it != items.cend(); ++it)
        QCOMPARE(box->itemText(it.key()), it.value());
    QCOMPARE(box->currentIndex(), current);
    QVERIFY(!box->isEditable());
    // No entry may carry user data, so the index and the text are all that a selection can tell
    // the slots.
    for (int i = 0; i < box->count(); ++i)
        QVERIFY(!box->itemData(i).isValid());
}

namespace {

// Searches depth first for the layout that holds the widget as a direct item. It descends into
// nested layouts but not into widgets, so for something inside a group box it returns null and the
// caller has to look further. root must not be null.
QLayout* layoutHolding(QLayout* root, QWidget* widget)
{
    if (root->indexOf(widget) >= 0)
        return root;
    for (int i = 0; i < root->count(); ++i) {
        // layout() is null for an item that wraps a widget or a spacer, which is how those are
        // skipped.
        if (QLayout* child = root->itemAt(i)->layout()) {
            if (QLayout* found = layoutHolding(child, widget))
                return found;
        }
    }
    return nullptr;
}

// Returns the text of the label in a cell, or a marker in angle brackets when there is no label or
// it is aligned wrongly. The caller's comparison then fails with the reason in its message.
QString labelAt(QGridLayout* grid, int row, int column)
{
    QLayoutItem* item = grid->itemAtPosition(row, column);
    auto* label = item ? qobject_cast<QLabel*>(item->widget()) : nullptr;
    if (!label)
        return QStringLiteral("<no label>");
    // This is the alignment of the text within the label, right and vertically centred so that it
    // stands next to its field, not the alignment of the label within the cell.
    if (label->alignment() != (Qt::AlignRight | Qt::AlignVCenter))
        return QStringLiteral("<misaligned>");
    return label->text();
}

} // namespace

void DialogLayoutTest::gridPlaces_data()
{
    QTest::addColumn<QString>("widget");
    QTest::addColumn<QList<int>>("place");     // row, column, row span, column span
    QTest::addColumn<QMargins>("margins");
    QTest::addColumn<QString>("labelBefore");  // the label in the cell to its left, if any

    // In the order left, top, right, bottom. The grid of open and key controls lies directly in
    // the left column and adds no margins; the grids inside group boxes use the second set.
    const QMargins none(0, 0, 0, 0), group(6, 2, 6, 8);
    QTest::newRow("openUsbButton") << "openUsbButton" << QList<int>{0, 0, 1, 1} << none << "";
    QTest::newRow("openEthernetButton") << "openEthernetButton" << QList<int>{0, 1, 1, 1} << none << "";
    QTest::newRow("closeButton") << "closeButton" << QList<int>{0, 2, 1, 1} << none << "";
    // Column 3 holds the label and column 4 the field, so the three buttons in columns 0 to 2 stay
    // together.
    QTest::newRow("networkInterfaceCombo") << "networkInterfaceCombo" << QList<int>{0, 4, 1, 1} << none << "Network interface :";
    QTest::newRow("readFirmwareButton") << "readFirmwareButton" << QList<int>{1, 0, 1, 1} << none << "";
    QTest::newRow("readKeyButton") << "readKeyButton" << QList<int>{1, 1, 1, 1} << none << "";
    QTest::newRow("writeKeyButton") << "writeKeyButton" << QList<int>{1, 2, 1, 1} << none << "";
    QTest::newRow("keyEdit") << "keyEdit" << QList<int>{1, 4, 1, 1} << none << "Your key :";
    // Labels and fields alternate: fields in columns 1, 3, 5 and 7, their labels in 0, 2, 4 and 6.
    QTest::newRow("breakCombo") << "breakCombo" << QList<int>{0, 1, 1, 1} << group << "Break :";
    QTest::newRow("mabCombo") << "mabCombo" << QList<int>{0, 3, 1, 1} << group << "MaB :";
    QTest::newRow("periodCombo") << "periodCombo" << QList<int>{0, 5, 1, 1} << group << "Period :";
    QTest::newRow("delayCombo") << "delayCombo" << QList<int>{0, 7, 1, 1} << group << "Delay :";
    // The four label and field pairs make eight columns, and the two buttons below share them
    // evenly: columns 0 to 3 and 4 to 7.
    QTest::newRow("readConfigButton") << "readConfigButton" << QList<int>{1, 0, 1, 4} << group << "";
    QTest::newRow("writeConfigButton") << "writeConfigButton" << QList<int>{1, 4, 1, 4} << group << "";
    QTest::newRow("ioConfigCombo") << "ioConfigCombo" << QList<int>{0, 1, 1, 1} << group << "In / Out Config :";
    QTest::newRow("channelsU1Combo") << "channelsU1Combo" << QList<int>{0, 3, 1, 1} << group << "Nb channels U1 :";
    QTest::newRow("defaultSceneCombo") << "defaultSceneCombo" << QList<int>{1, 1, 1, 1} << group << "Default scene :";
    QTest::newRow("channelsU2Combo") << "channelsU2Combo" << QList<int>{1, 3, 1, 1} << group << "Nb channels U2 :";
    QTest::newRow("buttonCombo") << "buttonCombo" << QList<int>{0, 1, 1, 1} << group << "Button :";
    QTest::newRow("contactCombo") << "contactCombo" << QList<int>{1, 1, 1, 1} << group << "Contact :";
    QTest::newRow("remoteCombo") << "remoteCombo" << QList<int>{2, 1, 1, 1} << group << "Remote :";
    QTest::newRow("dmxInChannelCombo") << "dmxInChannelCombo" << QList<int>{0, 3, 1, 1} << group << "Dmx In Channel :";
    QTest::newRow("dmxInLevelCombo") << "dmxInLevelCombo" << QList<int>{1, 3, 1, 1} << group << "Dmx In Level :";
}

void DialogLayoutTest::gridPlaces()
{
    QFETCH(QString, widget);
    QFETCH(QList<int>, place);
    QFETCH(QMargins, margins);
    QFETCH(QString, labelBefore);

    const QMap<QString, QWidget*> widgets = {
        {"openUsbButton", probe->openUsbButton()}, {"openEthernetButton", probe->openEthernetButton()},
        {"closeButton", probe->closeButton()}, {"networkInterfaceCombo", probe->networkInterfaceCombo()},
        {"readFirmwareButton", probe->readFirmwareButton()}, {"readKeyButton", probe->readKeyButton()},
        {"writeKeyButton", probe->writeKeyButton()}, {"keyEdit", probe->keyEdit()},
        {"breakCombo", probe->breakCombo()}, {"mabCombo", probe->mabCombo()},
        {"periodCombo", probe->periodCombo()}, {"delayCombo", probe->delayCombo()},
        {"readConfigButton", probe->readConfigButton()}, {"writeConfigButton", probe->writeConfigButton()},
        {"ioConfigCombo", probe->ioConfigCombo()}, {"channelsU1Combo", probe->channelsU1Combo()},
        {"defaultSceneCombo", probe->defaultSceneCombo()}, {"channelsU2Combo", probe->channelsU2Combo()},
        {"buttonCombo", probe->buttonCombo()}, {"contactCombo", probe->contactCombo()},
        {"remoteCombo", probe->remoteCombo()}, {"dmxInChannelCombo", probe->dmxInChannelCombo()},
        {"dmxInLevelCombo", probe->dmxInLevelCombo()}};
    QWidget* placed = widgets.value(widget);
    QVERIFY(placed);
    // Works for the controls whose grid is nested in the dialog's own layouts. For a control in a
    // group box the search ends with null, which the cast passes on.
    auto* grid = qobject_cast<QGridLayout*>(layoutHolding(dialog->layout(), placed));
    if (!grid) // a group's grid is the group box's own layout
        grid = qobject_cast<QGridLayout*>(placed->parentWidget()->layout());
    QVERIFY(grid);
    // Starting at -1 means that a position which is never filled in cannot match an expected
    // place.
    int row = -1, column = -1, rowSpan = -1, columnSpan = -1;
    grid->getItemPosition(grid->indexOf(placed), &row, &column, &rowSpan, &columnSpan);
    QCOMPARE((QList<int>{row, column, rowSpan, columnSpan}), place);
    QCOMPARE(grid->contentsMargins(), margins);
    // An empty alignment lets the widget fill its cell; any other would shrink it to its size hint
    // and pin it to a side.
    QCOMPARE(grid->itemAt(grid->indexOf(placed))->alignment(), Qt::Alignment());
    // An empty string skips the check; it does not assert that the cell to the left is free. For
    // the key field in column 4 the label is looked up in column 3.
    if (!labelBefore.isEmpty())
        QCOMPARE(labelAt(grid, row, column - 1), labelBefore);
}

void DialogLayoutTest::groupsAndOuterLayout()
{
    // findChildren() searches the whole tree and returns the boxes in the order of the object
    // tree, so the titles are sorted before they are compared. Their places are checked further
    // down.
    QList<QGroupBox*> groups = dialog->findChildren<QGroupBox*>();
    QStringList titles;
    for (QGroupBox* group : groups)
        titles.append(group->title());
    titles.sort();
    QCOMPARE(titles, (QStringList{"Channels", "DMX Config", "SA Config", "Scenes", "Steps", "Triggers"}));

    auto* rootRow = qobject_cast<QHBoxLayout*>(dialog->layout());
    QVERIFY(rootRow);
    QCOMPARE(rootRow->count(), 2);
    auto* leftColumn = qobject_cast<QVBoxLayout*>(rootRow->itemAt(0)->layout());
    QVERIFY(leftColumn);
    auto* channels = qobject_cast<QGroupBox*>(rootRow->itemAt(1)->widget());
    QVERIFY(channels);
    QCOMPARE(channels->title(), QStringLiteral("Channels"));
    // With stretch 0 against 1, extra width goes to the channel strips and the left column keeps
    // its own.
    QCOMPARE(rootRow->stretch(0), 0);
    QCOMPARE(rootRow->stretch(1), 1);

    // Below the specified six, the notice of a failed call, hidden until there is one.
    QCOMPARE(leftColumn->count(), 7);
    QVERIFY(qobject_cast<QGridLayout*>(leftColumn->itemAt(0)->layout()));
    QCOMPARE(qobject_cast<QGroupBox*>(leftColumn->itemAt(1)->widget())->title(), QStringLiteral("DMX Config"));
    QCOMPARE(qobject_cast<QGroupBox*>(leftColumn->itemAt(2)->widget())->title(), QStringLiteral("SA Config"));
    auto* sceneAndStepRow = qobject_cast<QHBoxLayout*>(leftColumn->itemAt(3)->layout());
    QVERIFY(sceneAndStepRow);
    QCOMPARE(sceneAndStepRow->contentsMargins(), QMargins(0, 0, 0, 0));
    QCOMPARE(qobject_cast<QGroupBox*>(sceneAndStepRow->itemAt(0)->widget())->title(), QStringLiteral("Scenes"));
    QCOMPARE(qobject_cast<QGroupBox*>(sceneAndStepRow->itemAt(1)->widget())->title(), QStringLiteral("Steps"));
    QCOMPARE(qobject_cast<QGroupBox*>(leftColumn->itemAt(4)->widget())->title(), QStringLiteral("Triggers"));
    QCOMPARE(leftColumn->itemAt(5)->widget(), probe->writeStandAloneButton());
    QCOMPARE(probe->writeStandAloneButton()->text(), QStringLiteral("Write Stand Alone Data"));
    QCOMPARE(leftColumn->itemAt(6)->widget(), probe->noticeLabel());
    // isHidden() rather than isVisible(): the dialog is not shown in this test, so isVisible()
    // would be false for every child and prove nothing.
    QVERIFY(probe->noticeLabel()->isHidden());
    for (int i = 0; i < leftColumn->count(); ++i)
        QCOMPARE(leftColumn->stretch(i), 0);

    for (QListWidget* list : {probe->sceneList(), probe->stepList()}) {
        QCOMPARE(list->minimumHeight(), 60);
        // The parent of each list is its group box, whose layout must have the same margins as the
        // group grids.
        QCOMPARE(list->parentWidget()->layout()->contentsMargins(), QMargins(6, 2, 6, 8));
        QCOMPARE(list->selectionMode(), QAbstractItemView::SingleSelection);
    }
    // The strip row sits in a scroll area that fills the group, so that a narrow screen scrolls the strips.
    auto* stripScroller = qobject_cast<QScrollArea*>(channels->layout()->itemAt(0)->widget());
    QVERIFY(stripScroller);
    QCOMPARE(channels->layout()->count(), 1);
    // The scroll area's own widget carries the row, and the group margins are checked there, on
    // the part that scrolls.
    auto* stripRow = qobject_cast<QHBoxLayout*>(stripScroller->widget()->layout());
    QVERIFY(stripRow);
    QCOMPARE(stripRow->contentsMargins(), QMargins(6, 2, 6, 8));
    QCOMPARE(stripRow->spacing(), 0);
    QCOMPARE(stripRow->count(), 10);
    for (int k = 0; k < 10; ++k) {
        auto* strip = qobject_cast<CDmxSlider*>(stripRow->itemAt(k)->widget());
        QVERIFY(strip);
        // The row on screen, the probe's list and the strip's own channel number must agree: the
        // strip at place k is channel k, counted from 0.
        QCOMPARE(strip, probe->sliders().at(k));
        QCOMPARE(strip->channel, k);
    }
}

void DialogLayoutTest::buttonCaptions()
{
    const QList<QPair<QPushButton*, QString>> captions = {
        {probe->openUsbButton(), "Open USB Device"}, {probe->openEthernetButton(), "Open Ethernet Device"},
        {probe->closeButton(), "Close Device"}, {probe->readFirmwareButton(), "Read Firmware Version"},
        {probe->readKeyButton(), "Read Key"}, {probe->writeKeyButton(), "Write Key"},
        {probe->readConfigButton(), "Read DMX Config"}, {probe->writeConfigButton(), "Write DMX Config"},
        {probe->writeStandAloneButton(), "Write Stand Alone Data"}};
    for (const auto& caption : captions)
        QCOMPARE(caption.first->text(), caption.second);
}

void DialogLayoutTest::openButtonsStayFixedWidth()
{
    // The layout has to be active on an exposed window before the widths read below mean anything.
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
    // Tries the narrowest width the layout asks for and a very wide one: the buttons must neither
    // shrink in the first nor grow in the second. Events are processed after each resize so that
    // the layout has settled before the widths are read.
    for (int width : {dialog->minimumSizeHint().width(), 1600}) {
        dialog->resize(width, dialog->height());
        QCoreApplication::processEvents();
        for (QPushButton* button : {probe->openUsbButton(), probe->openEthernetButton(), probe->closeButton()})
            QCOMPARE(button->width(), 160);
    }
    // The button below "Open USB Device", in the same grid column, must not be held to the fixed
    // width as well.
    QVERIFY(probe->readFirmwareButton()->maximumWidth() > 160);
}

// Pairs a button with the device call it must cause. The two open buttons have no row; the USB one
// is pressed in the test itself to get an open device.
void DialogLayoutTest::buttonsActOnPress_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QByteArray>("call");

    QTest::newRow("Close Device") << "closeButton" << QByteArray("closeDevice");
    QTest::newRow("Read Firmware Version") << "readFirmwareButton" << QByteArray("readFirmwareVersion");
    QTest::newRow("Read Key") << "readKeyButton" << QByteArray("readKey");
    QTest::newRow("Write Key") << "writeKeyButton" << QByteArray("writeKey");
    QTest::newRow("Read DMX Config") << "readConfigButton" << QByteArray("readDmxConfig");
    QTest::newRow("Write DMX Config") << "writeConfigButton" << QByteArray("writeDmxConfig");
    QTest::newRow("Write Stand Alone Data") << "writeStandAloneButton" << QByteArray("writeStandAloneData");
}

void DialogLayoutTest::buttonsActOnPress()
{
    QFETCH(QString, button);
    QFETCH(QByteArray, call);

    // The device must be open after the press alone, before the release, so this already checks
    // the USB button in the same way as the others.
    QTest::mousePress(probe->openUsbButton(), Qt::LeftButton);
    QVERIFY(probe->deviceOpen());
    QTest::mouseRelease(probe->openUsbButton(), Qt::LeftButton);
    // Timings chosen, so that "Write DMX Config" has something to write.
    for (QComboBox* combo : {probe->breakCombo(), probe->mabCombo(), probe->periodCombo(), probe->delayCombo()})
        combo->setCurrentIndex(0);

    const QMap<QString, QPushButton*> buttons = {
        {"closeButton", probe->closeButton()}, {"readFirmwareButton", probe->readFirmwareButton()},
        {"readKeyButton", probe->readKeyButton()}, {"writeKeyButton", probe->writeKeyButton()},
        {"readConfigButton", probe->readConfigButton()}, {"writeConfigButton", probe->writeConfigButton()},
        {"writeStandAloneButton", probe->writeStandAloneButton()}};
    QPushButton* target = buttons.value(button);
    QVERIFY(target);
    // Created before the press, so that it is in place while the slot runs, since the press
    // returns only when the slot has finished.
    MessageBoxCloser closer;
    QTest::mousePress(target, Qt::LeftButton);
    // A slot connected to clicked() would not have run yet, because that signal needs the release.
    // One call now and still one after the release shows that the button acts on the press, and
    // only once.
    QCOMPARE(RecordingDevKit::count(call), 1);
    QTest::mouseRelease(target, Qt::LeftButton);
    QCOMPARE(RecordingDevKit::count(call), 1);
}

void DialogLayoutTest::keyFieldIsMaskedWithAToggle()
{
    QLineEdit* keyEdit = probe->keyEdit();
    QVERIFY(keyEdit->text().isEmpty());
    QCOMPARE(keyEdit->echoMode(), QLineEdit::Password);
    // The toggle is the only action added to the field; a second one would fail the count.
    const QList<QAction*> actions = keyEdit->actions();
    QCOMPARE(actions.size(), 1);
    QAction* toggle = actions.first();
    QVERIFY(toggle->isCheckable());
    // Triggering a checkable action flips its state, so the first trigger shows the key and the
    // second must mask it again.
    toggle->trigger();
    QCOMPARE(keyEdit->echoMode(), QLineEdit::Normal);
    toggle->trigger();
    QCOMPARE(keyEdit->echoMode(), QLineEdit::Password);
}


void DialogLayoutTest::inputsSayWhatTheyAre_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("label"); // the caption of the label that names it; empty where none does
    QTest::addColumn<QString>("name");

    QTest::newRow("network interface") << "networkInterfaceCombo" << "Network interface :" << "Network interface";
    QTest::newRow("key") << "keyEdit" << "Your key :" << "Access key";
    QTest::newRow("break") << "breakCombo" << "Break :" << "Break time";
    QTest::newRow("mark after break") << "mabCombo" << "MaB :" << "Mark after break time";
    QTest::newRow("period") << "periodCombo" << "Period :" << "Period";
    QTest::newRow("delay") << "delayCombo" << "Delay :" << "Delay";
    QTest::newRow("I/O configuration") << "ioConfigCombo" << "In / Out Config :" << "In / out configuration";
    QTest::newRow("channels U1") << "channelsU1Combo" << "Nb channels U1 :" << "Channels of universe 1";
    QTest::newRow("channels U2") << "channelsU2Combo" << "Nb channels U2 :" << "Channels of universe 2";
    QTest::newRow("default scene") << "defaultSceneCombo" << "Default scene :" << "Default scene";
    // The two lists are named by their group box and have no label of their own, hence the empty
    // caption.
    QTest::newRow("scenes") << "sceneList" << "" << "Scenes";
    QTest::newRow("steps") << "stepList" << "" << "Steps";
    QTest::newRow("button") << "buttonCombo" << "Button :" << "Button trigger";
    QTest::newRow("contact") << "contactCombo" << "Contact :" << "Contact trigger";
    QTest::newRow("remote") << "remoteCombo" << "Remote :" << "Remote trigger";
    QTest::newRow("DMX in channel") << "dmxInChannelCombo" << "Dmx In Channel :" << "DMX input channel";
    QTest::newRow("DMX in level") << "dmxInLevelCombo" << "Dmx In Level :" << "DMX input level";
    // The keys "level N" and "fader N" count from 1, as the user sees the channels. The samples
    // take the first strip, the last of the ten, and both inputs of a strip in between.
    QTest::newRow("channel 1 level") << "level 1" << "" << "Channel 1 level";
    QTest::newRow("channel 3 level") << "level 3" << "" << "Channel 3 level";
    QTest::newRow("channel 3 fader") << "fader 3" << "" << "Channel 3 fader";
    QTest::newRow("channel 10 fader") << "fader 10" << "" << "Channel 10 fader";
}

void DialogLayoutTest::inputsSayWhatTheyAre()
{
    QFETCH(QString, input);
    QFETCH(QString, label);
    QFETCH(QString, name);

    QMap<QString, QWidget*> inputs = {
        {"networkInterfaceCombo", probe->networkInterfaceCombo()}, {"keyEdit", probe->keyEdit()},
        {"breakCombo", probe->breakCombo()}, {"mabCombo", probe->mabCombo()}, {"periodCombo", probe->periodCombo()},
        {"delayCombo", probe->delayCombo()}, {"ioConfigCombo", probe->ioConfigCombo()},
        {"channelsU1Combo", probe->channelsU1Combo()}, {"channelsU2Combo", probe->channelsU2Combo()},
        {"defaultSceneCombo", probe->defaultSceneCombo()}, {"sceneList", probe->sceneList()},
        {"stepList", probe->stepList()}, {"buttonCombo", probe->buttonCombo()}, {"contactCombo", probe->contactCombo()},
        {"remoteCombo", probe->remoteCombo()}, {"dmxInChannelCombo", probe->dmxInChannelCombo()},
        {"dmxInLevelCombo", probe->dmxInLevelCombo()}};
    // channel counts from 0, so the strip with channel 2 is entered as "level 3" and "fader 3".
    for (CDmxSlider* strip : probe->sliders()) {
        inputs.insert(QStringLiteral("level %1").arg(strip->channel + 1), strip->spinBox);
        inputs.insert(QStringLiteral("fader %1").arg(strip->channel + 1), strip->slider);
    }
    QWidget* widget = inputs.value(input);
    QVERIFY(widget);

    QCOMPARE(widget->accessibleName(), name);
    // Qt keeps and owns this interface, so it must not be deleted here.
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
    QVERIFY(accessible);
#ifdef Q_OS_UNIX
    // Qt's combo box on Unix reports its current item as its name and leaves naming it to the label relation.
    if (!qobject_cast<QComboBox*>(widget))
        QCOMPARE(accessible->text(QAccessible::Name), name);
#else
    QCOMPARE(accessible->text(QAccessible::Name), name);
#endif

    if (!label.isEmpty()) {
        QLabel* naming = nullptr;
        // Matches the full caption, including the space and colon. If two labels had the same
        // text, the last one found would be compared.
        for (QLabel* candidate : dialog->findChildren<QLabel*>()) {
            if (candidate->text() == label)
                naming = candidate;
        }
        QVERIFY(naming);
        // The buddy is what ties the label to its field; the relation read next is built from it.
        QCOMPARE(naming->buddy(), widget);
        // What a screen reader follows: the field is labelled by that label first (a group's title comes after it).
        const auto labelledBy = accessible->relations(QAccessible::Label);
        // Guards the call to first(), which must not be made on an empty list.
        QVERIFY(!labelledBy.isEmpty());
        // Each relation is a pair of an interface and the kind of relation, so first.first is the
        // labelling interface. The cast gives both sides of the comparison the same pointer type.
        QCOMPARE(labelledBy.first().first->object(), static_cast<QObject*>(naming));
    }
}

// Builds a full QApplication, which widgets need. The moc output is included after it because the
// class with Q_OBJECT is declared in this source file and not in a header.
QTEST_MAIN(DialogLayoutTest)
#include "tst_dialoglayout.moc"
