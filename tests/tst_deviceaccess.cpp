// Opening and closing, the enable rules, firmware and key, and the DMX timings, against the recording DevKit.
#include "DialogFixture.h"
#include "MessageBoxCloser.h"

#include <QLineEdit>
#include <QPushButton>

using Calls = QList<QByteArray>;

// Drives the dialog through its buttons and slots while the recording DevKit answers from a
// script, then compares the recorded calls, the message boxes and the widget states with what the
// data row expects. QtTest runs init() and cleanup() around each row, so every row gets its own
// createDialog() and destroyDialog(). Within a test the order matters: the script and the starting
// widget values are set first, calls from the setup are cleared where the full list is compared,
// and only then is the button pressed. Live frames arrive on a timer, so the lists are read
// through names(), which leaves them out.
class DeviceAccessTest : public QObject, public DialogFixture
{
    Q_OBJECT

private slots:
    void init() { createDialog(); }
    void cleanup() { destroyDialog(); }

    void openUsbPaths_data();
    void openUsbPaths();
    void openEthernetPaths_data();
    void openEthernetPaths();
    void failedEthernetOpenConnectsAgainNextTime();
    void repeatedOpenAndCloseAreSilent();
    void controlsFollowTheDevice_data();
    void controlsFollowTheDevice();
    void ioConfigChoices_data();
    void ioConfigChoices();
    void readFirmware_data();
    void readFirmware();
    void readKey_data();
    void readKey();
    void writeKey_data();
    void writeKey();
    void readConfig_data();
    void readConfig();
    void writeConfig_data();
    void writeConfig();
    void transfersDoNothingWhileClosed();
    void failuresSayWhy_data();
    void failuresSayWhy();
    void silentFailuresGiveANotice_data();
    void silentFailuresGiveANotice();

private:
    // These helpers stay outside the slots section because QtTest would run a private slot as a
    // test of its own.
    void giveNetworkInterface(const QString& address);
    void checkMessages(const MessageBoxCloser& closer, const QString& expected);
};

// expected: "Title|Text", "Title|Text|Informative text", or empty for no message at all.
void DeviceAccessTest::checkMessages(const MessageBoxCloser& closer, const QString& expected)
{
    // An empty expectation is a check too: the action must not have raised a box.
    if (expected.isEmpty()) {
        QCOMPARE(closer.seen.size(), 0);
        return;
    }
    // A failed QCOMPARE returns from this helper at once, so first() below is not reached with an
    // empty list. It returns only from the helper, though: the calling test is marked as failed
    // but runs on.
    QCOMPARE(closer.seen.size(), 1);
    const SeenMessageBox& box = closer.seen.first();
    // The third part is joined only when the box has informative text. An expectation of
    // "Error|Can not read key" therefore also fails if the box gives a reason that the row did not
    // ask for.
    const QString informative = box.informativeText.isEmpty() ? QString() : QLatin1Char('|') + box.informativeText;
    QCOMPARE(box.title + QLatin1Char('|') + box.text + informative, expected);
    QCOMPARE(box.icon, QMessageBox::Information);
    QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QCOMPARE(box.parent, dialog.get());
}

// Sets the address list and the combo together, so that row 0 of both stands for the same
// interface. Adding an item to an emptied combo makes it the current one. The caption has a prefix
// that the list entry lacks, which lets openEthernetPaths show that the bare address is what
// reaches connect.
void DeviceAccessTest::giveNetworkInterface(const QString& address)
{
    probe->ipAddresses() = QStringList{address};
    probe->networkInterfaceCombo()->clear();
    probe->networkInterfaceCombo()->addItem(QStringLiteral("veth0 : ") + address);
}

// Each row's call list ends at the step that fails: without a device there is no open call, and
// getNumberOfUniverses follows only an open that succeeded.
void DeviceAccessTest::openUsbPaths_data()
{
    QTest::addColumn<int>("devices");
    QTest::addColumn<bool>("opens");
    QTest::addColumn<QString>("key");
    QTest::addColumn<Calls>("calls");
    QTest::addColumn<QString>("message");

    QTest::newRow("no device") << 0 << true << "" << Calls{"getNumberOfConnectedUsbDevices"} << "Error|No connected device";
    QTest::newRow("open refused") << 1 << false << "abc" << Calls{"getNumberOfConnectedUsbDevices", "openUsbDevice"}
                                  << "Error|Can not open device";
    QTest::newRow("opens, empty key") << 1 << true << ""
                                      << Calls{"getNumberOfConnectedUsbDevices", "openUsbDevice", "getNumberOfUniverses"} << "";
    QTest::newRow("opens, two devices, key") << 2 << true << "Stage-Left"
                                             << Calls{"getNumberOfConnectedUsbDevices", "openUsbDevice", "getNumberOfUniverses"} << "";
}

void DeviceAccessTest::openUsbPaths()
{
    QFETCH(int, devices);
    QFETCH(bool, opens);
    QFETCH(QString, key);
    QFETCH(Calls, calls);
    QFETCH(QString, message);

    DevKitScript& script = RecordingDevKit::script();
    script.usbDevices = devices;
    script.openResult = opens;
    // BlankCursor is neither of the two shapes expected later, so a callback that never ran makes
    // the comparison fail instead of passing by accident.
    Qt::CursorShape cursorDuringOpen = Qt::BlankCursor;
    // The wait cursor can only be seen from inside the DevKit call, since the dialog must be back
    // to the arrow by the time press() returns.
    script.onCall = [&](const DevKitCall& call) {
        if (call.name == "openUsbDevice")
            cursorDuringOpen = dialog->cursor().shape();
    };
    probe->keyEdit()->setText(key);
    // Drops whatever was recorded while the dialog was set up, because the whole list is compared
    // below.
    RecordingDevKit::calls().clear();

    MessageBoxCloser closer;
    Qt::CursorShape cursorDuringMessage = Qt::BlankCursor;
    closer.whileOpen = [&] { cursorDuringMessage = dialog->cursor().shape(); };
    press(probe->openUsbButton());

    QCOMPARE(RecordingDevKit::names(), calls);
    checkMessages(closer, message);
    // Both conditions are needed: the "no device" row has opens set to true but 0 devices, and
    // must end up closed.
    QCOMPARE(probe->deviceOpen(), opens && devices > 0);
    QCOMPARE(dialog->cursor().shape(), Qt::ArrowCursor);
    if (calls.contains("openUsbDevice")) {
        QCOMPARE(cursorDuringOpen, Qt::WaitCursor);
        const DevKitCall open = RecordingDevKit::callsNamed("openUsbDevice").first();
        QCOMPARE(open.index, 0);
        QCOMPARE(open.bytes, key.toLocal8Bit());
        QCOMPARE(open.count, key.toLocal8Bit().size());
        // For opening, an empty key is handed over as a null pointer with length 0. writeKey()
        // expects the opposite for its own call, so the two must not share one conversion without
        // regard to this.
        QCOMPARE(open.nullPointer, key.isEmpty());
    }
    // The cursor has to be restored before the message box comes up, not after it is dismissed.
    // The "no device" row is left out because it never reaches the open call.
    if (!message.isEmpty() && calls.contains("openUsbDevice"))
        QCOMPARE(cursorDuringMessage, Qt::ArrowCursor);
}

// The rows fail one step later each time: connect, then the device count, then the open. The
// getNumberOfUniverses call appears only in the row that gets through all three.
void DeviceAccessTest::openEthernetPaths_data()
{
    QTest::addColumn<bool>("connects");
    QTest::addColumn<int>("devices");
    QTest::addColumn<bool>("opens");
    QTest::addColumn<Calls>("calls");
    QTest::addColumn<QString>("message");

    QTest::newRow("connect refused") << false << 1 << true << Calls{"connect"}
                                     << "Error|Can not connect to the network interface";
    QTest::newRow("no device") << true << 0 << true << Calls{"connect", "getNumberOfConnectedEthernetDevices"}
                               << "Error|No connected device";
    QTest::newRow("open refused") << true << 1 << false
                                  << Calls{"connect", "getNumberOfConnectedEthernetDevices", "openEthernetDevice"}
                                  << "Error|Can not open device";
    QTest::newRow("opens") << true << 1 << true
                           << Calls{"connect", "getNumberOfConnectedEthernetDevices", "openEthernetDevice", "getNumberOfUniverses"}
                           << "";
}

void DeviceAccessTest::openEthernetPaths()
{
    QFETCH(bool, connects);
    QFETCH(int, devices);
    QFETCH(bool, opens);
    QFETCH(Calls, calls);
    QFETCH(QString, message);

    giveNetworkInterface(QStringLiteral("192.0.2.17"));
    DevKitScript& script = RecordingDevKit::script();
    script.connectResult = connects;
    script.ethernetDevices = devices;
    script.openResult = opens;
    QList<Qt::CursorShape> cursors;
    // Adds one cursor per recorded call, so the position of a name in calls also finds its cursor:
    // openEthernetDevice is third in the list and its shape is at index 2. This holds as long as
    // no live frame is recorded before the open call.
    script.onCall = [&](const DevKitCall&) { cursors.append(dialog->cursor().shape()); };
    probe->keyEdit()->setText(QStringLiteral("k3y"));
    RecordingDevKit::calls().clear();

    MessageBoxCloser closer;
    press(probe->openEthernetButton());

    QCOMPARE(RecordingDevKit::names(), calls);
    checkMessages(closer, message);
    QCOMPARE(probe->deviceOpen(), connects && devices > 0 && opens);
    const DevKitCall connect = RecordingDevKit::callsNamed("connect").first();
    QCOMPARE(connect.bytes, QByteArray("192.0.2.17"));
    // The length covers the ten characters of the address text and not the NUL, which must still
    // follow them in memory and is checked separately.
    QCOMPARE(connect.count, 10);
    QVERIFY(connect.nulAfterText);
    // The wait cursor only comes up for the open call itself.
    QCOMPARE(cursors.first(), Qt::ArrowCursor);
    if (calls.contains("openEthernetDevice")) {
        QCOMPARE(cursors.at(calls.indexOf("openEthernetDevice")), Qt::WaitCursor);
        const DevKitCall open = RecordingDevKit::callsNamed("openEthernetDevice").first();
        QCOMPARE(open.bytes, QByteArray("k3y"));
        QCOMPARE(open.count, 3);
    }
    QCOMPARE(dialog->cursor().shape(), Qt::ArrowCursor);
}

// Presses Open Ethernet three times: without an address, with the open refused, and with it
// accepted. The first press must not even reach connect.
void DeviceAccessTest::failedEthernetOpenConnectsAgainNextTime()
{
    // No valid network row: nothing at all happens.
    probe->ipAddresses().clear();
    probe->networkInterfaceCombo()->clear();
    RecordingDevKit::calls().clear();
    MessageBoxCloser closer;
    press(probe->openEthernetButton());
    QCOMPARE(RecordingDevKit::names(), Calls{});
    QCOMPARE(closer.seen.size(), 0);

    giveNetworkInterface(QStringLiteral("192.0.2.17"));
    // The refusal comes after connect has already succeeded, which is the case in which a dialog
    // could wrongly remember being connected.
    RecordingDevKit::script().openResult = false;
    press(probe->openEthernetButton());
    RecordingDevKit::script().openResult = true;
    press(probe->openEthernetButton());
    // The list covers both later presses. The second attempt starts again at connect, and only it
    // asks for the universes, because only it opened the device.
    QCOMPARE(RecordingDevKit::names(),
             (Calls{"connect", "getNumberOfConnectedEthernetDevices", "openEthernetDevice",
                    "connect", "getNumberOfConnectedEthernetDevices", "openEthernetDevice", "getNumberOfUniverses"}));
    QVERIFY(probe->deviceOpen());
    // Of the three presses only the refused one shows a box; the missing address and the
    // successful open are silent.
    QCOMPARE(closer.seen.size(), 1);
}

void DeviceAccessTest::repeatedOpenAndCloseAreSilent()
{
    MessageBoxCloser closer;
    RecordingDevKit::calls().clear();
    // CloseDevice is invoked directly because the Close button is disabled while no device is
    // open. The slot has to guard itself and make no DevKit call.
    probe->invoke("CloseDevice");
    QCOMPARE(RecordingDevKit::names(), Calls{});

    openUsb();
    giveNetworkInterface(QStringLiteral("192.0.2.17"));
    RecordingDevKit::calls().clear();
    // With a device open, both open slots must return before their first DevKit call. The
    // interface given above matters here: without an address the Ethernet slot would do nothing
    // anyway, and the check would prove nothing.
    probe->invoke("OpenUsbDevice");
    probe->invoke("OpenEthernetDevice");
    QCOMPARE(RecordingDevKit::names(), Calls{});

    press(probe->closeButton());
    // Closing asks for the number of universes once more. The script reports 0 while closed, and
    // the controls are expected to go back to their closed state.
    QCOMPARE(RecordingDevKit::names(), (Calls{"closeDevice", "getNumberOfUniverses"}));
    QCOMPARE(RecordingDevKit::callsNamed("closeDevice").first().index, 0);
    QVERIFY(!probe->deviceOpen());
    QCOMPARE(closer.seen.size(), 0);
}

// The expected IO configuration is row 0 for one universe and row 1 for two or more, so 4
// universes must give the same controls as 2.
void DeviceAccessTest::controlsFollowTheDevice_data()
{
    QTest::addColumn<int>("universes");
    QTest::addColumn<int>("ioConfig");
    QTest::addColumn<QString>("channelsU2");
    QTest::addColumn<bool>("channelsU2Enabled");

    QTest::newRow("one universe") << 1 << 0 << "0" << false;
    QTest::newRow("two universes") << 2 << 1 << "512" << true;
    QTest::newRow("more than two counts as two") << 4 << 1 << "512" << true;
}

void DeviceAccessTest::controlsFollowTheDevice()
{
    QFETCH(int, universes);
    QFETCH(int, ioConfig);
    QFETCH(QString, channelsU2);
    QFETCH(bool, channelsU2Enabled);

    const QList<QWidget*> deviceControls = {
        probe->closeButton(), probe->readFirmwareButton(), probe->readKeyButton(), probe->writeKeyButton(),
        probe->breakCombo(), probe->mabCombo(), probe->periodCombo(), probe->delayCombo(),
        probe->readConfigButton(), probe->writeConfigButton(), probe->writeStandAloneButton()};
    const QList<QWidget*> alwaysEnabled = {
        probe->networkInterfaceCombo(), probe->keyEdit(), probe->channelsU1Combo(), probe->defaultSceneCombo(),
        probe->sceneList(), probe->stepList(), probe->buttonCombo(), probe->contactCombo(), probe->remoteCombo()};
    // The state expected while closed, checked both before the first open and after the close, so
    // that closing has to bring back everything that opening changed. A failed check leaves only
    // the lambda, not the test.
    auto checkClosed = [&] {
        QVERIFY(probe->openUsbButton()->isEnabled());
        QVERIFY(probe->openEthernetButton()->isEnabled());
        for (QWidget* control : deviceControls)
            QVERIFY2(!control->isEnabled(), qPrintable(control->metaObject()->className()));
        QCOMPARE(probe->ioConfigCombo()->currentIndex(), 0);
        QVERIFY(!probe->ioConfigCombo()->isEnabled());
        QCOMPARE(probe->channelsU2Combo()->currentText(), QStringLiteral("0"));
        QVERIFY(!probe->channelsU2Combo()->isEnabled());
        QCOMPARE(probe->channelsU1Combo()->currentText(), QStringLiteral("512"));
    };
    checkClosed();

    // A choice made while closed does not survive the open: the combo has to read 512 again below.
    choose(probe->channelsU1Combo(), 3);
    openUsb(universes);
    QVERIFY(!probe->openUsbButton()->isEnabled());
    QVERIFY(!probe->openEthernetButton()->isEnabled());
    for (QWidget* control : deviceControls)
        QVERIFY(control->isEnabled());
    for (QWidget* control : alwaysEnabled)
        QVERIFY(control->isEnabled());
    QCOMPARE(probe->channelsU1Combo()->currentText(), QStringLiteral("512"));
    QCOMPARE(probe->ioConfigCombo()->currentIndex(), ioConfig);
    // The IO configuration can be changed only where there is a second universe to configure,
    // which is the case in the rows that expect index 1.
    QCOMPARE(probe->ioConfigCombo()->isEnabled(), ioConfig == 1);
    QCOMPARE(probe->channelsU2Combo()->currentText(), channelsU2);
    QCOMPARE(probe->channelsU2Combo()->isEnabled(), channelsU2Enabled);
    // Neither row 0 nor row 1 of the IO configuration uses the DMX input, so its two combos stay
    // at 0 and disabled in every row of this test.
    QCOMPARE(probe->dmxInChannelCombo()->currentIndex(), 0);
    QCOMPARE(probe->dmxInLevelCombo()->currentIndex(), 0);
    QVERIFY(!probe->dmxInChannelCombo()->isEnabled());
    QVERIFY(!probe->dmxInLevelCombo()->isEnabled());

    // Changes the first universe's channels while open, so that checkClosed() can tell whether
    // closing sets them back to 512.
    choose(probe->channelsU1Combo(), 5);
    press(probe->closeButton());
    checkClosed();
    for (QWidget* control : alwaysEnabled)
        QVERIFY(control->isEnabled());
}

// The choices are made in order, and the expected values describe the state after the last one.
// Index 0 is "DMX 1 Out only", 1 is "DMX 2 Out" and 2 is "DMX 2 In".
void DeviceAccessTest::ioConfigChoices_data()
{
    QTest::addColumn<QList<int>>("choices");
    QTest::addColumn<QString>("channelsU2");
    QTest::addColumn<bool>("channelsU2Enabled");
    QTest::addColumn<int>("dmxInChannel");
    QTest::addColumn<int>("dmxInLevel");
    QTest::addColumn<bool>("dmxInEnabled");

    // The DMX input combos were set to 5 and 7 by a scene before the choices are made.
    QTest::newRow("DMX 2 In keeps the input items") << QList<int>{2} << "512" << false << 5 << 7 << true;
    QTest::newRow("DMX 2 Out again resets them") << QList<int>{2, 1} << "512" << true << 0 << 0 << false;
    QTest::newRow("DMX 1 Out only") << QList<int>{0} << "0" << false << 0 << 0 << false;
    // Goes straight from input to a single output, without passing row 1, so leaving the input has
    // to reset its combos whichever output is chosen next.
    QTest::newRow("In, then Out only") << QList<int>{2, 0} << "0" << false << 0 << 0 << false;
}

void DeviceAccessTest::ioConfigChoices()
{
    QFETCH(QList<int>, choices);
    QFETCH(QString, channelsU2);
    QFETCH(bool, channelsU2Enabled);
    QFETCH(int, dmxInChannel);
    QFETCH(int, dmxInLevel);
    QFETCH(bool, dmxInEnabled);

    // Two universes are needed here: with one, the IO configuration combo is disabled.
    openUsb(2);
    choose(probe->channelsU2Combo(), 2);
    // 5 and 7 differ from each other and from the reset value 0, so both a swap of the two combos
    // and a missing reset would show.
    probe->dmxInChannelCombo()->setCurrentIndex(5);
    probe->dmxInLevelCombo()->setCurrentIndex(7);
    for (int choice : choices)
        choose(probe->ioConfigCombo(), choice);

    QCOMPARE(probe->channelsU2Combo()->currentText(), channelsU2);
    QCOMPARE(probe->channelsU2Combo()->isEnabled(), channelsU2Enabled);
    QCOMPARE(probe->dmxInChannelCombo()->currentIndex(), dmxInChannel);
    QCOMPARE(probe->dmxInLevelCombo()->currentIndex(), dmxInLevel);
    QCOMPARE(probe->dmxInChannelCombo()->isEnabled(), dmxInEnabled);
    QCOMPARE(probe->dmxInLevelCombo()->isEnabled(), dmxInEnabled);

    // A combo without a current item reports -1: that changes nothing.
    probe->invoke("IOConfigChanged", -1);
    QCOMPARE(probe->channelsU2Combo()->currentText(), channelsU2);
    QCOMPARE(probe->dmxInChannelCombo()->isEnabled(), dmxInEnabled);
}

void DeviceAccessTest::readFirmware_data()
{
    QTest::addColumn<bool>("succeeds");
    QTest::addColumn<QList<int>>("version");
    QTest::addColumn<QString>("caption");

    QTest::newRow("1.0.12.255") << true << QList<int>{1, 0, 12, 255} << "1.0.12.255";
    QTest::newRow("all zero") << true << QList<int>{0, 0, 0, 0} << "0.0.0.0";
    // Read as signed bytes, this version would come out as -128.-56.-127.-2, so the row fails if
    // the bytes are not taken as unsigned.
    QTest::newRow("above 127 never negative") << true << QList<int>{128, 200, 129, 254} << "128.200.129.254";
    QTest::newRow("failure") << false << QList<int>{9, 9, 9, 9} << "Error";
}

void DeviceAccessTest::readFirmware()
{
    QFETCH(bool, succeeds);
    QFETCH(QList<int>, version);
    QFETCH(QString, caption);

    openUsb();
    DevKitScript& script = RecordingDevKit::script();
    script.firmwareResult = succeeds;
    script.firmware = {std::uint8_t(version[0]), std::uint8_t(version[1]), std::uint8_t(version[2]), std::uint8_t(version[3])};
    bool busyDuringRead = false;
    // busy() is sampled inside the DevKit call because it has to be false again once the press is
    // over.
    script.onCall = [&](const DevKitCall&) { busyDuringRead = probe->busy(); };
    MessageBoxCloser closer;
    press(probe->readFirmwareButton());

    QCOMPARE(probe->readFirmwareButton()->text(), caption);
    // A failed read shows "Error" as the button's caption and raises no box, unlike a failed key
    // transfer.
    QCOMPARE(closer.seen.size(), 0);
    QVERIFY(busyDuringRead);
    QVERIFY(!probe->busy());
    QCOMPARE(RecordingDevKit::callsNamed("readFirmwareVersion").first().index, 0);

    // Closing disables the button but keeps the last caption.
    press(probe->closeButton());
    QCOMPARE(probe->readFirmwareButton()->text(), caption);
}

void DeviceAccessTest::readKey_data()
{
    QTest::addColumn<bool>("succeeds");
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("message");

    QTest::newRow("plain key") << true << QByteArray("Stage-Left") << "Stage-Left" << "";
    // This key fills the whole buffer and leaves no room for a terminating zero, so the dialog
    // must limit the text to 256 bytes itself rather than look for an end.
    QTest::newRow("256 bytes, no zero") << true << QByteArray(256, 'k') << QString(256, QLatin1Char('k')) << "";
    // The explicit length is needed: 5 letters, the zero byte and 4 letters make 10 bytes. Without
    // it QByteArray would stop at the zero, and the row would no longer test the cut.
    QTest::newRow("cut at a zero byte") << true << QByteArray("front\0back", 10) << "front" << "";
    // Four stored bytes become three characters, because the last two bytes form one in UTF-8.
    QTest::newRow("utf-8") << true << QByteArray("cl\xc3\xa9") << QString::fromUtf8("cl\xc3\xa9") << "";
    QTest::newRow("failure keeps the field") << false << QByteArray("ignored") << "typed" << "Error|Can not read key";
}

void DeviceAccessTest::readKey()
{
    QFETCH(bool, succeeds);
    QFETCH(QByteArray, stored);
    QFETCH(QString, shown);
    QFETCH(QString, message);

    openUsb();
    probe->keyEdit()->setText(QStringLiteral("typed"));
    DevKitScript& script = RecordingDevKit::script();
    script.readKeyResult = succeeds;
    script.storedKey = stored;
    MessageBoxCloser closer;
    bool busyWhileShown = false;
    // Stays false if no box ever opens, which is why the check below compares it with whether a
    // message is expected. When the read fails, the dialog must still be busy while its box is up.
    closer.whileOpen = [&] { busyWhileShown = probe->busy(); };
    press(probe->readKeyButton());

    QCOMPARE(probe->keyEdit()->text(), shown);
    checkMessages(closer, message);
    const DevKitCall read = RecordingDevKit::callsNamed("readKey").first();
    QCOMPARE(read.count, 256);
    // The script copies only the bytes of the stored key. After the 10 bytes of "Stage-Left" the
    // other 246 must already be zero, or leftovers in the buffer would be read as part of the key.
    QVERIFY(read.bufferZeroed);
    QVERIFY(!read.nullPointer);
    QCOMPARE(busyWhileShown, !message.isEmpty());
    QVERIFY(!probe->busy());
}

void DeviceAccessTest::writeKey_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("succeeds");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("message");

    QTest::newRow("key") << "Stage-Left" << true << QByteArray("Stage-Left") << "";
    // An empty key is a valid one to write, so the call must still be made, with length 0.
    QTest::newRow("empty key, valid pointer") << "" << true << QByteArray() << "";
    QTest::newRow("failure") << "k" << false << QByteArray("k") << "Error|Can not write key";
}

void DeviceAccessTest::writeKey()
{
    QFETCH(QString, typed);
    QFETCH(bool, succeeds);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, message);

    openUsb();
    probe->keyEdit()->setText(typed);
    RecordingDevKit::script().writeKeyResult = succeeds;
    MessageBoxCloser closer;
    press(probe->writeKeyButton());

    const DevKitCall write = RecordingDevKit::callsNamed("writeKey").first();
    QCOMPARE(write.index, 0);
    QCOMPARE(write.bytes, bytes);
    QCOMPARE(write.count, bytes.size());
    // Holds for the empty key as well: here it must be a valid pointer with length 0, whereas
    // opening with an empty key passes a null pointer.
    QVERIFY(!write.nullPointer);
    checkMessages(closer, message);
    QVERIFY(!probe->busy());
}

// A timing byte is used directly as the combo index, so the combos need rows for the full range
// from 0 to 255. On failure the expected index is -1, meaning that no row is chosen.
void DeviceAccessTest::readConfig_data()
{
    QTest::addColumn<bool>("succeeds");
    QTest::addColumn<QList<int>>("config");
    QTest::addColumn<QList<int>>("indexes");

    QTest::newRow("all zero") << true << QList<int>{0, 0, 0, 0} << QList<int>{0, 0, 0, 0};
    QTest::newRow("all 255") << true << QList<int>{255, 255, 255, 255} << QList<int>{255, 255, 255, 255};
    // Four different values, so that a timing shown in the wrong combo would be noticed.
    QTest::newRow("each its own") << true << QList<int>{0x58, 0x0c, 0x2a, 0x01} << QList<int>{0x58, 0x0c, 0x2a, 0x01};
    QTest::newRow("failure clears") << false << QList<int>{1, 2, 3, 4} << QList<int>{-1, -1, -1, -1};
}

void DeviceAccessTest::readConfig()
{
    QFETCH(bool, succeeds);
    QFETCH(QList<int>, config);
    QFETCH(QList<int>, indexes);

    openUsb();
    // Starts from row 9, which no data row expects, so that 0, 255 and -1 can each be reached only
    // by a real change.
    for (QComboBox* combo : {probe->breakCombo(), probe->mabCombo(), probe->periodCombo(), probe->delayCombo()})
        combo->setCurrentIndex(9);
    DevKitScript& script = RecordingDevKit::script();
    script.readConfigResult = succeeds;
    script.config = {std::uint8_t(config[0]), std::uint8_t(config[1]), std::uint8_t(config[2]), std::uint8_t(config[3])};
    MessageBoxCloser closer;
    press(probe->readConfigButton());

    QCOMPARE((QList<int>{probe->breakCombo()->currentIndex(), probe->mabCombo()->currentIndex(),
                         probe->periodCombo()->currentIndex(), probe->delayCombo()->currentIndex()}),
             indexes);
    // A failed read only blanks the four combos; it raises no box.
    QCOMPARE(closer.seen.size(), 0);
    QVERIFY(!probe->busy());
}

// An empty written list means that writeDmxConfig must not be called at all. This differs from the
// last row, where the call is made with the chosen values and then reports failure.
void DeviceAccessTest::writeConfig_data()
{
    QTest::addColumn<QList<int>>("indexes");
    QTest::addColumn<bool>("succeeds");
    QTest::addColumn<QList<int>>("written");
    QTest::addColumn<QString>("message");

    QTest::newRow("chosen values") << QList<int>{0x58, 0x0c, 0x2a, 0x01} << true << QList<int>{0x58, 0x0c, 0x2a, 0x01}
                                   << "Info|Config written successfully";
    // Nothing chosen would be written as 255 (-1's low byte): a 1 ms break at 4 Hz that nobody asked for.
    const QString chooseFirst = QStringLiteral("Error|Can not write Config|Choose the four timings, or read them from the interface first.");
    QTest::newRow("none chosen, nothing written") << QList<int>{-1, -1, -1, -1} << true << QList<int>{} << chooseFirst;
    // Valid and missing timings are mixed here, and the next row lacks only the last one. Together
    // they show that each combo is checked and that one missing value stops the whole write.
    QTest::newRow("two not chosen, nothing written") << QList<int>{-1, 3, -1, 0} << true << QList<int>{} << chooseFirst;
    QTest::newRow("last not chosen, nothing written") << QList<int>{1, 2, 3, -1} << true << QList<int>{} << chooseFirst;
    QTest::newRow("failure") << QList<int>{1, 2, 3, 4} << false << QList<int>{1, 2, 3, 4} << "Error|Can not write Config";
}

void DeviceAccessTest::writeConfig()
{
    QFETCH(QList<int>, indexes);
    QFETCH(bool, succeeds);
    QFETCH(QList<int>, written);
    QFETCH(QString, message);

    openUsb();
    const QList<QComboBox*> combos = {probe->breakCombo(), probe->mabCombo(), probe->periodCombo(), probe->delayCombo()};
    for (int i = 0; i < 4; ++i)
        combos[i]->setCurrentIndex(indexes[i]);
    RecordingDevKit::script().writeConfigResult = succeeds;
    MessageBoxCloser closer;
    press(probe->writeConfigButton());

    // Counting comes first because first() needs a recorded call, and these rows must not have
    // one.
    if (written.isEmpty()) {
        QCOMPARE(RecordingDevKit::count("writeDmxConfig"), 0);
    } else {
        const lxDmxConfig config = RecordingDevKit::callsNamed("writeDmxConfig").first().config;
        QCOMPARE((QList<int>{config.breakTime, config.mabTime, config.period, config.delay}), written);
    }
    checkMessages(closer, message);
    // A write is not followed by a read back from the interface.
    QCOMPARE(RecordingDevKit::count("readDmxConfig"), 0);
    QVERIFY(!probe->busy());
}

void DeviceAccessTest::transfersDoNothingWhileClosed()
{
    RecordingDevKit::calls().clear();
    MessageBoxCloser closer;
    // The slots are invoked by name because their buttons are disabled while closed. Each one must
    // return without a DevKit call and without a box.
    for (const char* slot : {"ReadFirmware", "ReadKey", "WriteKey", "ReadConfig", "WriteConfig", "WriteStandAlone", "CloseDevice"})
        probe->invoke(slot);
    QCOMPARE(RecordingDevKit::names(), Calls{});
    QCOMPARE(closer.seen.size(), 0);
    // ReadFirmware must return before it touches the caption; "Error" here would mean that it
    // treated a closed device as a failed read.
    QCOMPARE(probe->readFirmwareButton()->text(), QStringLiteral("Read Firmware Version"));
}

void DeviceAccessTest::failuresSayWhy_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QByteArray>("reason");
    QTest::addColumn<QString>("message");

    const QByteArray keyRejected("The interface did not accept the key.");
    const QByteArray noAnswer("The interface did not answer in time.");
    const QByteArray gone("The interface is no longer open: another host took it over, or it went away. Close and Open again.");
    QTest::newRow("no USB interface") << "open USB, none found" << QByteArray("No interface is attached over USB.")
                                      << "Error|No connected device|No interface is attached over USB.";
    QTest::newRow("wrong key over USB") << "open USB" << keyRejected << QString("Error|Can not open device|" + keyRejected);
    QTest::newRow("not a local address") << "connect" << QByteArray("That address is not this computer's.")
                                         << "Error|Can not connect to the network interface|That address is not this computer's.";
    QTest::newRow("nobody on the network") << "open Ethernet, none found" << QByteArray("No interface answered on that network.")
                                           << "Error|No connected device|No interface answered on that network.";
    QTest::newRow("wrong key over Ethernet") << "open Ethernet" << keyRejected << QString("Error|Can not open device|" + keyRejected);
    QTest::newRow("key read, taken over") << "read key" << gone << QString("Error|Can not read key|" + gone);
    QTest::newRow("key too long") << "write key" << QByteArray("The key is longer than the 256 bytes an interface keeps.")
                                  << "Error|Can not write key|The key is longer than the 256 bytes an interface keeps.";
    QTest::newRow("timings, no answer") << "write config" << noAnswer << QString("Error|Can not write Config|" + noAnswer);
    QTest::newRow("show too large") << "write show" << QByteArray("The show is larger than the interface can store.")
                                    << "Error|Can not write Stand Alone Data|The show is larger than the interface can store.";
    // With no failure text, the box must leave its informative text empty rather than show a blank
    // or made-up reason.
    QTest::newRow("reason unknown: no informative text") << "write show" << QByteArray() << "Error|Can not write Stand Alone Data";
}

void DeviceAccessTest::failuresSayWhy()
{
    QFETCH(QString, action);
    QFETCH(QByteArray, reason);
    QFETCH(QString, message);

    DevKitScript& script = RecordingDevKit::script();
    // Needed by the Ethernet actions, since without an address the press does nothing and no box
    // would appear.
    giveNetworkInterface(QStringLiteral("192.0.2.17"));
    if (action.startsWith(QLatin1String("open")) || action == QLatin1String("connect")) {
        script.usbDevices = action == QLatin1String("open USB, none found") ? 0 : 1;
        script.ethernetDevices = action == QLatin1String("open Ethernet, none found") ? 0 : 1;
        script.connectResult = action != QLatin1String("connect");
        // Set for every open action, also for those that fail earlier: a refused connect or a
        // count of 0 ends the attempt before the open call is reached.
        script.openResult = false;
    } else {
        // The transfers need an open device. Their results are turned to false only after this,
        // and only the button pressed later decides which of them is used.
        openUsb();
        script.readKeyResult = script.writeKeyResult = script.writeConfigResult = script.writeStandAloneResult = false;
        // With any timing left unchosen, writing the config would stop at the dialog's own request
        // to choose the four timings and never get as far as the DevKit's failure.
        for (QComboBox* combo : {probe->breakCombo(), probe->mabCombo(), probe->periodCombo(), probe->delayCombo()})
            combo->setCurrentIndex(1);
    }
    script.failureText = reason;
    const QMap<QString, QPushButton*> buttons = {
        {"open USB", probe->openUsbButton()}, {"open USB, none found", probe->openUsbButton()},
        {"connect", probe->openEthernetButton()}, {"open Ethernet", probe->openEthernetButton()},
        {"open Ethernet, none found", probe->openEthernetButton()}, {"read key", probe->readKeyButton()},
        {"write key", probe->writeKeyButton()}, {"write config", probe->writeConfigButton()},
        {"write show", probe->writeStandAloneButton()}};
    // value() returns a null pointer for an unknown key, so a misspelt action in a data row is
    // caught here before it reaches press().
    QVERIFY(buttons.contains(action));

    MessageBoxCloser closer;
    press(buttons.value(action));
    checkMessages(closer, message);
}

// Each row names the one operation that fails first and so has to bring up the notice. The test
// then lets the other two fail as well.
void DeviceAccessTest::silentFailuresGiveANotice_data()
{
    QTest::addColumn<QString>("action");
    QTest::newRow("live output") << "live";
    QTest::newRow("firmware read") << "read firmware";
    QTest::newRow("timings read") << "read config";
}

// What the dialog showed for these failures stays (nothing, "Error", blank timings); beside it, without a box, the
// reason, said once, until the interface is closed.
void DeviceAccessTest::silentFailuresGiveANotice()
{
    QFETCH(QString, action);
    const QByteArray gone("The interface is no longer open: another host took it over, or it went away. Close and Open again.");
    openUsb();
    dialog->show();
    // A child widget counts as visible only when its window is shown, so without this the notice
    // could never pass the isVisible() checks.
    QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
    QLabel* notice = probe->noticeLabel();
    QVERIFY(!notice->isVisible());
    // Gives the button and the break combo a known good state, so that "Error" and -1 at the end
    // can only come from the failures.
    probe->readFirmwareButton()->setText(QStringLiteral("1.0.12.255"));
    probe->breakCombo()->setCurrentIndex(3);

    DevKitScript& script = RecordingDevKit::script();
    script.failureText = gone;
    // Only the operation named by the row fails at first; the other two keep answering true until
    // the notice is up.
    script.liveResult = action != QLatin1String("live");
    script.firmwareResult = action != QLatin1String("read firmware");
    script.readConfigResult = action != QLatin1String("read config");
    int noticesSaid = 0;
    QString lastSeen;
    // Counts how often the notice appears or changes its text. The connection is queued, so the
    // check runs after the handlers that are directly connected to the same tick. While the notice
    // is hidden lastSeen is emptied, so hiding it and showing the same text again would count as a
    // second time.
    QObject::connect(probe->timer(), &QTimer::timeout, notice, [&] {
        if (notice->isVisible() && notice->text() != lastSeen)
            ++noticesSaid;
        lastSeen = notice->isVisible() ? notice->text() : QString();
    }, Qt::QueuedConnection);

    MessageBoxCloser closer;
    // The live row needs no press: the timer keeps sending frames, and the first refused one must
    // raise the notice while QTRY_VERIFY runs the event loop.
    if (action == QLatin1String("read firmware"))
        press(probe->readFirmwareButton());
    else if (action == QLatin1String("read config"))
        press(probe->readConfigButton());
    QTRY_VERIFY(notice->isVisible());
    QCOMPARE(notice->text(), QString::fromLatin1(gone));
    // From here on all three operations fail for the same reason, and the notice already showing
    // must not be announced again.
    script.liveResult = script.firmwareResult = script.readConfigResult = false;
    press(probe->readFirmwareButton());
    press(probe->readConfigButton());
    QTest::qWait(200); // five live ticks, all failing for the same reason
    QCOMPARE(noticesSaid, 1);
    QCOMPARE(closer.seen.size(), 0);
    // Holds in every row, because both buttons have been pressed with failing results by now,
    // whichever operation failed first.
    QCOMPARE(probe->readFirmwareButton()->text(), QStringLiteral("Error"));
    QCOMPARE(probe->breakCombo()->currentIndex(), -1);

    // Closing ends what the notice was about.
    press(probe->closeButton());
    QVERIFY(!notice->isVisible());
}

// The Q_OBJECT class is defined in a .cpp, so the moc output has to be included here, after the
// class definition; without it the test would not link.
QTEST_MAIN(DeviceAccessTest)
#include "tst_deviceaccess.moc"
