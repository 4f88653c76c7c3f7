// The public API beside DevKit: listing, opening exactly what was listed, the read-backs and the show's codec, through
// the shared library, against an interface on real UDP inside a network namespace of the test's own.
#include "NetworkNamespace.h"
#include "InterfaceThread.h"

#include "orvelan/DevKit.h"
#include "orvelan/Messages.h"
#include "orvelan/Session.h"

#include <QTest>

#include <algorithm>

// Checks listing, sessions, DevKit's numbered calls, the message handler and the JSON form of a
// show, mostly against one in-process interface that initTestCase starts and the cases share. The
// interface keeps its memory from case to case, so a show or key written in one is there for the
// next. The cases make their own Session or DevKit, and leave the interface closed for the one
// that follows. What a call did is checked on both sides: by its result and failure text, and by
// asking the interface itself.
Q_DECLARE_METATYPE(orvelan::Failure)

using namespace orvelan;

// Qt Test runs the slots in the order they are declared, and some cases need it. The listing case
// fills listed for opensOnlyTheInterfaceListed, and readsBackLevelsAndTheShow expects an interface
// without a show, so it has to come before devKitTakesConstArguments, which stores one.
class SessionTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void listsTheNetworkAndOpensWhatWasListed();
    void opensOnlyTheInterfaceListed_data();
    void opensOnlyTheInterfaceListed();
    void readsBackLevelsAndTheShow();
    void closesWhenDestroyed();
    void devKitSaysWhatWasMissing_data();
    void devKitSaysWhatWasMissing();
    void devKitTakesConstArguments();
    void messagesGoToTheInstalledHandler();
    void listsThisHostsAddresses();
    void showCodec();
    void showCodecSaysWhereAShowIsWrong();

private:
    std::unique_ptr<InterfaceThread> interface;
    // The entry found by listsTheNetworkAndOpensWhatWasListed. If that case fails before setting
    // it, answering is expected to be false still, and the case that builds on it skips.
    InterfaceInfo listed;
};

namespace {

// The listing case and the rows of opensOnlyTheInterfaceListed repeat these numbers as literals,
// so a change here has to be made there too.
DeviceIdentity testIdentity()
{
    DeviceIdentity identity;
    identity.universes = 2;
    identity.firmware = {4, 1, 0, 7};
    identity.serial = 4242;
    return identity;
}

} // namespace

void SessionTest::initTestCase()
{
    ORVELAN_SKIP_OUTSIDE_NETWORK_NAMESPACE();
    DeviceMemory memory = factoryMemory();
    // With a key in its memory the interface can refuse an open, which the wrong-key row needs.
    // The cases that open it have to pass this same key.
    memory.key = "net";
    interface = std::make_unique<InterfaceThread>(testIdentity(), memory);
    QVERIFY(interface->listenUdp(QHostAddress::AnyIPv4, protocol::udpPort));
}

void SessionTest::listsTheNetworkAndOpensWhatWasListed()
{
    std::vector<InterfaceInfo> found;
    std::string failure;
    // The address asked for is one this host does not have. That is an error with its own text,
    // not a search that ends with an empty list.
    QVERIFY(!Interfaces::listEthernet("10.1.0.9", found, &failure));
    QCOMPARE(QString::fromStdString(failure), QStringLiteral("That address belongs to none of this computer's network interfaces."));

    QVERIFY(Interfaces::listEthernet("10.1.0.1", found, &failure));
    QCOMPARE(found.size(), size_t(1));
    listed = found.front();
    QCOMPARE(listed.link, LinkKind::Ethernet);
    QCOMPARE(listed.index, 0);
    // The interface's address and the local address are the same because both ends run on one
    // host.
    QCOMPARE(QString::fromStdString(listed.endpoint), QStringLiteral("10.1.0.1"));
    QCOMPARE(listed.port, quint16(protocol::udpPort));
    QCOMPARE(QString::fromStdString(listed.localAddress), QStringLiteral("10.1.0.1"));
    QVERIFY(listed.answering);
    QCOMPARE(QString::fromStdString(firmwareVersionText(listed.firmware)), QStringLiteral("4.1.0.7"));
    QCOMPARE(listed.universes, 2);
    QCOMPARE(listed.serial, 4242u);

    Session session;
    QVERIFY2(session.open(listed, "net"), session.lastFailureText());
    QCOMPARE(session.universes(), 2);
    // The refused second open leaves the first session as it was: the close below still succeeds.
    // The close after that one has nothing left to close and fails.
    QVERIFY(!session.open(listed, "net"));
    QCOMPARE(session.lastFailure(), Failure::AlreadyOpen);
    QCOMPARE(QString::fromUtf8(session.lastFailureText()), QStringLiteral("An interface is already open; close it first."));
    QVERIFY(session.close());
    QVERIFY(!session.isOpen());
    QVERIFY(!session.close());
    QCOMPARE(QString::fromUtf8(session.lastFailureText()), QStringLiteral("No interface is open."));
}

// Another interface answering at the listed address, or the listed one with another key, does not open.
void SessionTest::opensOnlyTheInterfaceListed_data()
{
    QTest::addColumn<quint32>("serial");
    QTest::addColumn<QByteArray>("firmware");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QString>("failure");

    const QString another = QStringLiteral("Another interface answers there than the one listed: list the interfaces again.");
    // Differs from the listed interface in the serial number alone, by one. The firmware arrays
    // are given their length because the version holds a zero byte: read as a C string, 04 01 00
    // 07 would end after two bytes.
    QTest::newRow("another serial number") << 4243u << QByteArray("\x04\x01\x00\x07", 4) << QByteArray("net") << another;
    QTest::newRow("another firmware") << 4242u << QByteArray("\x04\x01\x00\x08", 4) << QByteArray("net") << another;
    // The right key with one letter more, so a comparison that stopped at the stored key's length
    // would wrongly accept it.
    QTest::newRow("the wrong key") << 4242u << QByteArray("\x04\x01\x00\x07", 4) << QByteArray("nett")
                                   << QStringLiteral("The interface did not accept the key.");
}

void SessionTest::opensOnlyTheInterfaceListed()
{
    QFETCH(quint32, serial);
    QFETCH(QByteArray, firmware);
    QFETCH(QByteArray, key);
    QFETCH(QString, failure);
    // Without a listed entry these rows would fail for a reason that has nothing to do with what
    // they test.
    if (!listed.answering)
        QSKIP("nothing was listed");
    // Works on a copy, so the next row starts again from the entry as it was listed.
    InterfaceInfo which = listed;
    which.serial = serial;
    which.firmware = {quint8(firmware[0]), quint8(firmware[1]), quint8(firmware[2]), quint8(firmware[3])};
    Session session;
    QVERIFY(!session.open(which, key.toStdString()));
    QCOMPARE(QString::fromUtf8(session.lastFailureText()), failure);
    QVERIFY(!session.isOpen());
    // Asks the interface itself: a refused open must not leave a session standing at its end,
    // where it could get in the way of the next case.
    QVERIFY(!interface->sessionOpen());
}

void SessionTest::readsBackLevelsAndTheShow()
{
    Session session;
    QVERIFY2(session.openEthernet("10.1.0.1", 0, "net"), session.lastFailureText());

    Show stored;
    // Holds because the factory memory stores no show and no earlier case writes one.
    QVERIFY(!session.readShow(stored));
    QCOMPARE(QString::fromUtf8(session.lastFailureText()), QStringLiteral("The interface stores no show."));

    UniverseLevels levels{};
    // Marks the first and last of the 512 slots, so a frame that is cut short or shifted shows up
    // in the read-back.
    levels[0] = 255;
    levels[511] = 7;
    QVERIFY(session.writeDmxUniverse(1, levels));
    // A live frame is not answered, so a true return from writeDmxUniverse does not mean it has
    // arrived. Waiting for the last slot, up to two seconds, keeps the read below from overtaking
    // it.
    QTRY_COMPARE_WITH_TIMEOUT(int(interface->liveLevel(1, 511)), 7, 2000);
    UniverseLevels read{};
    QVERIFY(session.readLiveLevels(1, read));
    QCOMPARE(int(read[0]), 255);
    QCOMPARE(int(read[511]), 7);
    // The identity has two universes, numbered 0 and 1, so 2 is the first number that does not
    // exist.
    QVERIFY(!session.readLiveLevels(2, read));
    QCOMPARE(session.lastFailure(), Failure::NoSuchUniverse);
    QCOMPARE(QString::fromUtf8(session.lastFailureText()), QStringLiteral("The interface has no universe with that number."));

    Show show;
    show.device = {512, 16, 2, 1};
    // The scenes differ in button, time and lit channel, so that mixing them up would be noticed.
    // For scene 1 that gives button 2, paramA 1000 * 2 = 2000 and channel 1 at 200, the values
    // checked after reading back.
    for (int scene = 0; scene < 2; ++scene) {
        ShowScene added;
        added.header = {0, 0, quint8(scene + 1), 0, 0, 0, 0};
        lxStep step{1000 * (scene + 1), 500, {}};
        step.channels[scene] = 200;
        added.steps = {step, step};
        show.scenes.push_back(added);
    }
    QVERIFY2(session.writeShow(show), session.lastFailureText());
    QVERIFY2(session.readShow(stored), session.lastFailureText());
    QCOMPARE(stored.device.channelsU2, 16);
    QCOMPARE(int(stored.device.defaultScene), 1);
    QCOMPARE(stored.scenes.size(), size_t(2));
    QCOMPARE(int(stored.scenes[1].header.button), 2);
    QCOMPARE(stored.scenes[1].steps[1].paramA, 2000);
    QCOMPARE(int(stored.scenes[1].steps[1].channels[1]), 200);
}

void SessionTest::closesWhenDestroyed()
{
    {
        Session session;
        QVERIFY2(session.openEthernet("10.1.0.1", 0, "net"), session.lastFailureText());
        QVERIFY(interface->sessionOpen());
    }
    // The block above ended without a call to close, so it is the destructor that ended the
    // session at the interface's end too.
    QVERIFY(!interface->sessionOpen());
    Session session;
    // The number counts the interfaces found at this address from 0. There is one, so 1 is already
    // past the end.
    QVERIFY(!session.openEthernet("10.1.0.1", 1, "net"));
    QCOMPARE(session.lastFailure(), Failure::NoSuchInterface);
    QCOMPARE(QString::fromUtf8(session.lastFailureText()), QStringLiteral("There is no interface with that number."));
}

// Opening by number needs a count, and over Ethernet a network, first: the failure names what is missing.
void SessionTest::devKitSaysWhatWasMissing_data()
{
    QTest::addColumn<bool>("connectFirst");
    QTest::addColumn<bool>("countFirst");
    QTest::addColumn<int>("index");
    QTest::addColumn<Failure>("failure");

    // The rows take the steps in the order they are needed, connect, then count, then a number
    // within the count, and each failing row stops one step further on.
    QTest::newRow("no network chosen") << false << false << 0 << Failure::NoNetworkChosen;
    QTest::newRow("not counted") << true << false << 0 << Failure::NotCounted;
    QTest::newRow("past the count") << true << true << 1 << Failure::NoSuchInterface;
    QTest::newRow("counted") << true << true << 0 << Failure::None;
}

void SessionTest::devKitSaysWhatWasMissing()
{
    QFETCH(bool, connectFirst);
    QFETCH(bool, countFirst);
    QFETCH(int, index);
    QFETCH(Failure, failure);
    // A new kit for each row, so no network or count is left over from the row before.
    DevKit kit;
    if (connectFirst)
        QVERIFY2(kit.connect("10.1.0.1", 8), kit.lastFailureText());
    if (countFirst)
        QCOMPARE(kit.getNumberOfConnectedEthernetDevices(), 1);
    // Three bytes without a terminating NUL; the length goes in as a separate argument.
    const unsigned char key[] = {'n', 'e', 't'};
    QCOMPARE(kit.openEthernetDevice(index, key, 3), failure == Failure::None);
    QCOMPARE(kit.lastFailure(), failure);
    QCOMPARE(QString::fromUtf8(kit.lastFailureText()), QString::fromUtf8(failureText(failure)));
    if (failure == Failure::None)
        QVERIFY(kit.closeDevice(0));
}

// What the const overloads take, the calls the dialog makes take too; this compiles only with them.
void SessionTest::devKitTakesConstArguments()
{
    DevKit kit;
    const lxDmxConfig timings{23, 3, 25, 0};
    const lxDevice device{512, 512, 1, 0};
    const lxScene scene{};
    const lxStep step{};
    const UniverseLevels levels{};
    QVERIFY(kit.connect("10.1.0.1", 8));
    QVERIFY(kit.getNumberOfConnectedEthernetDevices() == 1);
    const std::string key = "net";
    QVERIFY2(kit.openEthernetDevice(0, reinterpret_cast<const unsigned char*>(key.data()), int(key.size())), kit.lastFailureText());
    // The kit already holds an open interface, and that is the failure reported, ahead of anything
    // about the null key.
    QVERIFY(!kit.openEthernetDevice(0, nullptr, 0));
    QCOMPARE(kit.lastFailure(), Failure::AlreadyOpen);
    QVERIFY(kit.writeDmxUniverse(0, 0, levels.data()));
    QVERIFY2(kit.writeDmxConfig(0, timings), kit.lastFailureText());
    // Writes the key the interface already has, so an open with it goes on working.
    QVERIFY(kit.writeKey(0, reinterpret_cast<const unsigned char*>(key.data()), int(key.size())));
    // The show is gathered in the kit and goes to the interface with writeStandAloneData. Clearing
    // comes first, and the scene before its step, because addStandAloneStep takes no scene number.
    kit.clearStandAloneData();
    kit.setStandAloneDevice(0, device);
    kit.addStandAloneScene(scene);
    kit.addStandAloneStep(step);
    QVERIFY2(kit.writeStandAloneData(0), kit.lastFailureText());
    QVERIFY(kit.closeDevice(0));
}

namespace {

// The two lists grow together in hear, so the same index in both belongs to one message.
struct Heard
{
    QList<Failure> failures;
    QStringList messages;
};

// A plain function with a context pointer, as setMessageHandler takes it. The text is copied into
// a QString, so nothing here depends on how long message stays valid after the call.
void hear(void* context, Failure failure, const char* message)
{
    auto* heard = static_cast<Heard*>(context);
    heard->failures.append(failure);
    heard->messages.append(QString::fromUtf8(message));
}

} // namespace

// Each failure of Session and DevKit reaches the one handler once (a frame's once per change of reason); none after
// it is taken away.
void SessionTest::messagesGoToTheInstalledHandler()
{
    Heard heard;
    setMessageHandler(hear, &heard);
    Session session;
    DevKit kit;
    lxFirmwareVersion version{};
    UniverseLevels levels{};
    // The second identical frame fails for the same reason as the first and is not heard again.
    // The same goes for the three frames of the kit below, which together add one message.
    QVERIFY(!session.writeDmxUniverse(0, levels));
    QVERIFY(!session.writeDmxUniverse(0, levels));
    QVERIFY(!session.readFirmwareVersion(version));
    QVERIFY(!kit.openUsbDevice(0, nullptr, 0));
    for (int frame = 0; frame < 3; ++frame)
        QVERIFY(!kit.writeDmxUniverse(0, 0, levels.data()));
    // The close that follows fails as well, and must no longer be heard: it would be a fifth entry
    // in the lists.
    setMessageHandler(nullptr, nullptr);
    QVERIFY(!session.close());

    // Seven calls fail while the handler is installed, and four are heard: one for the session's
    // two frames, one for the firmware read, one for the open and one for the kit's three frames.
    // The kit's frame is heard although a session's frame had already failed with the same text.
    QCOMPARE(heard.failures, (QList<Failure>{Failure::NotOpen, Failure::NotOpen, Failure::NotCounted, Failure::NotOpen}));
    QCOMPARE(heard.messages, (QStringList{QStringLiteral("writeDmxUniverse failed: No interface is open."),
                                          QStringLiteral("readFirmwareVersion failed: No interface is open."),
                                          QStringLiteral("openUsbDevice failed: The interfaces were not counted: count them before opening one by number."),
                                          QStringLiteral("writeDmxUniverse failed: No interface is open.")}));
}

void SessionTest::listsThisHostsAddresses()
{
    const std::vector<LocalNetworkAddress> addresses = Interfaces::localIPv4Addresses();
    auto has = [&](const char* address) {
        return std::any_of(addresses.begin(), addresses.end(), [&](const LocalNetworkAddress& one) { return one.address == address; });
    };
    QVERIFY(has("10.1.0.1"));
    QVERIFY(has("10.1.0.2"));
    // The loopback address and IPv6 addresses are left out of the list.
    QVERIFY(!has("127.0.0.1"));
    QVERIFY(!has("fd00:5::2"));
    // The check for this address above returns if it is missing, so first does not point at the
    // end of the list here.
    const auto first = std::find_if(addresses.begin(), addresses.end(), [](const LocalNetworkAddress& one) { return one.address == "10.1.0.1"; });
    QCOMPARE(QString::fromStdString(first->interfaceName), QStringLiteral("vA"));
}

void SessionTest::showCodec()
{
    // The scene gives three levels although the device has 12 channels, so a shorter list is
    // accepted. Its third value, 30, ends up in channels[2].
    const std::string text = R"({"format": "orvelan-show", "version": 1,
        "device": {"ioConfig": 1, "channelsU1": 12, "channelsU2": 0, "defaultScene": 0},
        "scenes": [{"triggers": {"button": 3}, "steps": [{"fadeMs": 250, "holdMs": 1000, "levels": [10, 20, 30]}]}]})";
    Show show;
    std::string error;
    QVERIFY2(showFromJson(text, show, error), error.c_str());
    QCOMPARE(show.device.channelsU1, 12);
    QCOMPARE(int(show.scenes.at(0).header.button), 3);
    QCOMPARE(int(show.scenes.at(0).steps.at(0).channels[2]), 30);
    QCOMPARE(showStepCount(show), 1);
    // Header, one scene record and one step record of 8 + 1024 bytes.
    QCOMPARE(showStoredSize(show), 20 + 15 + 1032);
    Show again;
    QVERIFY(showFromJson(showToJson(show), again, error));
    // Compares texts, which shows that writing, reading and writing again changes nothing.
    QCOMPARE(showToJson(again), showToJson(show));
    // Checked against the first show because equal texts alone would not reveal a field that the
    // writer leaves out both times.
    QCOMPARE(again.scenes.at(0).steps.at(0).paramA, show.scenes.at(0).steps.at(0).paramA);
}

void SessionTest::showCodecSaysWhereAShowIsWrong()
{
    Show show;
    // A mark to show that a failed read leaves the caller's show untouched; 99 must still be there
    // at the end.
    show.device.channelsU1 = 99;
    std::string error;
    // The place named is where the offending value starts, counted from 1: 78 characters stand
    // before "slow", so it is column 79. The path counts from 0, and it names steps[1] because the
    // empty step before it is accepted.
    QVERIFY(!showFromJson(R"({"format": "orvelan-show", "version": 1, "scenes": [{"steps": [{}, {"fadeMs": "slow"}]}]})", show, error));
    QVERIFY2(QString::fromStdString(error).startsWith(QStringLiteral("line 1, column 79: scenes[0].steps[1].fadeMs: must be a whole number of milliseconds")),
             error.c_str());
    QCOMPARE(show.device.channelsU1, 99);
}

// The interface and the sockets need an event loop but no display, which a QCoreApplication gives
// them.
QTEST_GUILESS_MAIN(SessionTest)
#include "tst_session.moc"
