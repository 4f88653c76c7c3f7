// The network interface list, read from a namespace whose interfaces the wrapper script made.
#include "NetworkNamespace.h"
#include "DialogFixture.h"

class NetworkInterfacesTest : public QObject, public DialogFixture
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init() { createDialog(); }
    void cleanup() { destroyDialog(); }

    void listsEachRunningIpv4Address();
};

void NetworkInterfacesTest::initTestCase()
{
    ORVELAN_SKIP_OUTSIDE_NETWORK_NAMESPACE();
}

void NetworkInterfacesTest::listsEachRunningIpv4Address()
{
    // lo's 127.0.0.1 and every IPv6 address are left out; the down vC gives nothing.
    QStringList items;
    for (int i = 0; i < probe->networkInterfaceCombo()->count(); ++i)
        items.append(probe->networkInterfaceCombo()->itemText(i));
    QCOMPARE(items, (QStringList{"vA : 10.1.0.1", "vA : 10.1.0.2"}));
    QCOMPARE(probe->ipAddresses(), (QStringList{"10.1.0.1", "10.1.0.2"}));
    QCOMPARE(probe->networkInterfaceCombo()->currentIndex(), 0);
}

QTEST_MAIN(NetworkInterfacesTest)
#include "tst_networkinterfaces.moc"
