// One press of an acting button makes exactly one device call, whatever order of events follows it.
#include "DialogFixture.h"
#include "MessageBoxCloser.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QWindow>

#include <functional>

namespace {

// How the operator goes on after pressing: what is done to the box the press opened, and with the mouse.
enum class Sequel {
    ReturnThenReleaseAway,    // Return closes the box, the held mouse wanders off and back, released away
    EscapeThenReleaseOver,    // Escape closes the box, released over the button
    ReleaseWhileBoxIsOpen,    // the release reaches a window the box blocks, then Return closes the box
    RepeatedClicks,           // three synthetic clicks, each box closed with Return
    HeldReturn,               // Return on the focused button, then its auto-repeats
    HeldSpace,                // Space on the focused button, then its auto-repeats
    HeldReturnUnflagged,      // the same, with repeats the toolkit read apart and did not flag (as X11 delivers
                              // them while a box or a device call holds the dialog): each release and its press
                              // share one timestamp
};

constexpr int repeatedClicks = 3;
constexpr int autoRepeats = 6;

// Answers each modal box that comes up with one key, from inside the box's own event loop.
class BoxAnswer : public QObject
{
public:
    explicit BoxAnswer(Qt::Key key) : key(key)
    {
        connect(&poll, &QTimer::timeout, this, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible() || box == answering)
                return;
            answering = box;
            ++boxes;
            if (beforeAnswer)
                beforeAnswer();
            QTest::keyClick(box, this->key);
            answering = nullptr;
        });
        poll.start(5);
    }

    int boxes = 0;
    std::function<void()> beforeAnswer;

private:
    QTimer poll;
    Qt::Key key;
    QMessageBox* answering = nullptr;
};

} // namespace

Q_DECLARE_METATYPE(Sequel)

class PressesTest : public QObject, public DialogFixture
{
    Q_OBJECT

private slots:
    void init()
    {
        createDialog();
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
    }
    void cleanup() { destroyDialog(); }

    void onePressOneCall_data();
    void onePressOneCall();

private:
    QPoint centreOf(QWidget* widget) const { return widget->mapTo(dialog.get(), widget->rect().center()); }
    QPushButton* prepare(const QByteArray& button);
    void sendKey(QWidget* to, QEvent::Type type, Qt::Key key, bool autoRepeat, ulong timestamp = 0);
};

// Each button in a state where its press reaches the library, and where possible opens a box.
QPushButton* PressesTest::prepare(const QByteArray& button)
{
    DevKitScript& script = RecordingDevKit::script();
    if (button == "openUsb" || button == "openEthernet") {
        probe->ipAddresses() = QStringList{QStringLiteral("192.0.2.17")};
        probe->networkInterfaceCombo()->clear();
        probe->networkInterfaceCombo()->addItem(QStringLiteral("veth0 : 192.0.2.17"));
        script.openResult = false; // "Can not open device", and the button stays enabled
        return button == "openUsb" ? probe->openUsbButton() : probe->openEthernetButton();
    }
    openUsb();
    script.firmwareResult = false;
    script.readKeyResult = false;
    script.writeKeyResult = false;
    script.readConfigResult = false;
    for (QComboBox* timing : {probe->breakCombo(), probe->mabCombo(), probe->periodCombo(), probe->delayCombo()})
        timing->setCurrentIndex(0x10);
    const QHash<QByteArray, QPushButton*> buttons = {
        {"close", probe->closeButton()},         {"readFirmware", probe->readFirmwareButton()},
        {"readKey", probe->readKeyButton()},     {"writeKey", probe->writeKeyButton()},
        {"readConfig", probe->readConfigButton()}, {"writeConfig", probe->writeConfigButton()},
        {"writeStandAlone", probe->writeStandAloneButton()}};
    return buttons.value(button);
}

void PressesTest::sendKey(QWidget* to, QEvent::Type type, Qt::Key key, bool autoRepeat, ulong timestamp)
{
    QKeyEvent event(type, key, Qt::NoModifier, key == Qt::Key_Space ? QStringLiteral(" ") : QStringLiteral("\r"), autoRepeat);
    event.setTimestamp(timestamp);
    QApplication::sendEvent(to, &event);
}

void PressesTest::onePressOneCall_data()
{
    QTest::addColumn<QByteArray>("button");
    QTest::addColumn<QByteArray>("call");
    QTest::addColumn<bool>("opensBox");
    QTest::addColumn<bool>("actsAgain"); // false: its first press leaves it disabled
    QTest::addColumn<Sequel>("sequel");

    const struct {
        const char* button;
        const char* call;
        bool opensBox;
        bool actsAgain;
    } buttons[] = {
        {"openUsb", "openUsbDevice", true, true},          {"openEthernet", "openEthernetDevice", true, true},
        {"close", "closeDevice", false, false},            {"readFirmware", "readFirmwareVersion", false, true},
        {"readKey", "readKey", true, true},                {"writeKey", "writeKey", true, true},
        {"readConfig", "readDmxConfig", false, true},      {"writeConfig", "writeDmxConfig", true, true},
        {"writeStandAlone", "writeStandAloneData", true, true}};
    const struct {
        const char* name;
        Sequel sequel;
    } sequels[] = {{"press, box, Return, release away", Sequel::ReturnThenReleaseAway},
                   {"press, box, Escape, release over", Sequel::EscapeThenReleaseOver},
                   {"release while the box is open", Sequel::ReleaseWhileBoxIsOpen},
                   {"repeated synthetic clicks", Sequel::RepeatedClicks},
                   {"held Return", Sequel::HeldReturn},
                   {"held Space", Sequel::HeldSpace},
                   {"held Return, repeats unflagged", Sequel::HeldReturnUnflagged}};
    for (const auto& b : buttons) {
        for (const auto& s : sequels) {
            QTest::addRow("%s: %s", b.button, s.name)
                << QByteArray(b.button) << QByteArray(b.call) << b.opensBox << b.actsAgain << s.sequel;
        }
    }
}

void PressesTest::onePressOneCall()
{
    QFETCH(QByteArray, button);
    QFETCH(QByteArray, call);
    QFETCH(bool, opensBox);
    QFETCH(bool, actsAgain);
    QFETCH(Sequel, sequel);

    QPushButton* pressed = prepare(button);
    QVERIFY(pressed && pressed->isEnabled());
    QWindow* window = dialog->windowHandle();
    QVERIFY(window);
    const QPoint over = centreOf(pressed);
    const QPoint away = centreOf(probe->sceneList());
    RecordingDevKit::calls().clear();

    const Qt::Key closingKey = sequel == Sequel::EscapeThenReleaseOver ? Qt::Key_Escape : Qt::Key_Return;
    BoxAnswer answer(closingKey);
    int presses = 1;
    switch (sequel) {
    case Sequel::ReturnThenReleaseAway:
        QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, over);
        QTest::mouseMove(window, away);
        QTest::mouseMove(window, over);
        QTest::mouseMove(window, away);
        QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, away);
        break;
    case Sequel::EscapeThenReleaseOver:
        QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, over);
        QTest::mouseMove(window, over + QPoint(1, 1));
        QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, over);
        break;
    case Sequel::ReleaseWhileBoxIsOpen:
        answer.beforeAnswer = [&] { QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, over); };
        QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, over);
        if (!opensBox)
            QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, over);
        QTest::mouseMove(window, over + QPoint(1, 1));
        break;
    case Sequel::RepeatedClicks:
        presses = repeatedClicks;
        for (int click = 0; click < repeatedClicks; ++click) {
            QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, over);
            QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, over);
        }
        break;
    case Sequel::HeldReturn:
    case Sequel::HeldSpace: {
        const Qt::Key key = sequel == Sequel::HeldReturn ? Qt::Key_Return : Qt::Key_Space;
        pressed->setFocus();
        sendKey(pressed, QEvent::KeyPress, key, false);
        for (int repeat = 0; repeat < autoRepeats && pressed->isEnabled(); ++repeat) {
            sendKey(pressed, QEvent::KeyRelease, key, true);
            sendKey(pressed, QEvent::KeyPress, key, true);
        }
        sendKey(pressed, QEvent::KeyRelease, key, false);
        break;
    }
    case Sequel::HeldReturnUnflagged: {
        ulong timestamp = 100000;
        pressed->setFocus();
        sendKey(pressed, QEvent::KeyPress, Qt::Key_Return, false, timestamp);
        timestamp += 660;
        for (int repeat = 0; repeat < autoRepeats && pressed->isEnabled(); ++repeat, timestamp += 40) {
            sendKey(pressed, QEvent::KeyRelease, Qt::Key_Return, false, timestamp);
            sendKey(pressed, QEvent::KeyPress, Qt::Key_Return, false, timestamp);
        }
        sendKey(pressed, QEvent::KeyRelease, Qt::Key_Return, false, timestamp + 15);
        // A person who presses again a moment later gets a second action.
        presses = 2;
        sendKey(pressed, QEvent::KeyPress, Qt::Key_Return, false, timestamp + 200);
        sendKey(pressed, QEvent::KeyRelease, Qt::Key_Return, false, timestamp + 290);
        break;
    }
    }
    QTest::qWait(50); // a few live ticks and anything queued

    const int expectedCalls = actsAgain ? presses : 1;
    QCOMPARE(RecordingDevKit::count(call), expectedCalls);
    QCOMPARE(answer.boxes, opensBox ? expectedCalls : 0);
    QVERIFY(!pressed->isDown());
    QVERIFY(!QApplication::activeModalWidget());
}

QTEST_MAIN(PressesTest)
#include "tst_presses.moc"
