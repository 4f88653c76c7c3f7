// DevKit over Ethernet: connect, discovery and a session over real UDP, inside a network namespace of the test's own.
#include "NetworkNamespace.h"
#include "InterfaceThread.h"

#include "DevKit.h"
#include "protocol/Protocol.h"
#include "protocol/Records.h"

#include <QTest>

using namespace orvelan;

class EthernetTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void connectTakesOnlyThisHostsAddresses_data();
    void connectTakesOnlyThisHostsAddresses();
    void discoversAndOpensOverUdp();
    void findsNothingWhereNoInterfaceAnswers();
};

namespace {

bool connectTo(DevKit& kit, const char* address)
{
    QByteArray text(address);
    return kit.connect(reinterpret_cast<unsigned char*>(text.data()), text.size());
}

} // namespace

void EthernetTest::initTestCase()
{
    ORVELAN_SKIP_OUTSIDE_NETWORK_NAMESPACE();
}

void EthernetTest::connectTakesOnlyThisHostsAddresses_data()
{
    QTest::addColumn<QByteArray>("address");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("an address of this host") << QByteArray("10.1.0.1") << true;
    QTest::newRow("the second address") << QByteArray("10.1.0.2") << true;
    QTest::newRow("an address of no interface here") << QByteArray("10.1.0.9") << false;
    QTest::newRow("not an address") << QByteArray("10.1.0") << false;
    QTest::newRow("IPv6") << QByteArray("fd00:5::2") << false;
}

void EthernetTest::connectTakesOnlyThisHostsAddresses()
{
    QFETCH(QByteArray, address);
    QFETCH(bool, accepted);
    DevKit kit;
    QCOMPARE(connectTo(kit, address.constData()), accepted);
}

void EthernetTest::discoversAndOpensOverUdp()
{
    DeviceIdentity identity;
    identity.universes = 1;
    identity.firmware = {4, 0, 0, 1};
    DeviceMemory memory = factoryMemory();
    memory.key = "net";
    InterfaceThread interface(identity, memory);
    QVERIFY(interface.listenUdp(QHostAddress::AnyIPv4, protocol::udpPort));

    DevKit kit;
    QVERIFY(connectTo(kit, "10.1.0.1"));
    QCOMPARE(kit.getNumberOfConnectedEthernetDevices(), 1);
    QByteArray key("net");
    QVERIFY(kit.openEthernetDevice(0, reinterpret_cast<unsigned char*>(key.data()), key.size()));
    QCOMPARE(kit.getNumberOfUniverses(0), 1);
    lxFirmwareVersion version{};
    QVERIFY(kit.readFirmwareVersion(0, version));
    QCOMPARE(int(version.major), 4);
    lxDmxConfig config{10, 20, 30, 40};
    QVERIFY(kit.writeDmxConfig(0, config));
    QCOMPARE(int(interface.memory().dmxConfig.period), 30);

    unsigned char levels[512] = {};
    levels[9] = 128;
    QVERIFY(kit.writeDmxUniverse(0, 0, levels));
    QTRY_COMPARE_WITH_TIMEOUT(int(interface.liveLevel(0, 9)), 128, 2000);

    lxDevice device{512, 0, 0, 0};
    lxScene scene{0, 0, 1, 1, 1, 0, 0};
    lxStep step{2000, 2000, {}};
    kit.clearStandAloneData();
    kit.setStandAloneDevice(0, device);
    kit.addStandAloneScene(scene);
    kit.addStandAloneStep(step);
    QVERIFY(kit.writeStandAloneData(0));
    protocol::Show show;
    QCOMPARE(protocol::decodeShow(interface.memory().showImage, show), protocol::ShowCheck::Ok);
    QCOMPARE(show.scenes.size(), size_t(1));

    QVERIFY(kit.closeDevice(0));
    QVERIFY(!interface.sessionOpen());
}

void EthernetTest::findsNothingWhereNoInterfaceAnswers()
{
    DevKit kit;
    QCOMPARE(kit.getNumberOfConnectedEthernetDevices(), 0); // no connect yet
    QVERIFY(connectTo(kit, "10.1.0.1"));
    QCOMPARE(kit.getNumberOfConnectedEthernetDevices(), 0);
    QVERIFY(!kit.openEthernetDevice(0, nullptr, 0));
}

QTEST_GUILESS_MAIN(EthernetTest)
#include "tst_ethernet.moc"
