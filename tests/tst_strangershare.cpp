// Strangers' share of an interface, on a clock handed in: the whole, each address's part, and what is remembered.
#include "core/StrangerShare.h"

#include <QTest>
#include <QVector>

using orvelan::StrangerLimits;
using orvelan::StrangerShare;

class StrangerShareTest : public QObject
{
    Q_OBJECT

private slots:
    void turnsTaken_data();
    void turnsTaken();
    void aRefusedTurnCostsNeitherBucket();
    void forgettingAddressesGivesNoMoreThanTheWhole();
};

namespace {

QHostAddress address(int n)
{
    return QHostAddress(quint32(0x0a000000u + quint32(n)));
}

// Offers each address `each` datagrams at nowMs, round the addresses; how many were admitted, per address.
QVector<int> offer(StrangerShare& share, int addresses, int each, qint64 nowMs)
{
    QVector<int> admitted(addresses, 0);
    for (int round = 0; round < each; ++round) {
        for (int n = 0; n < addresses; ++n)
            admitted[n] += share.admit(address(n), nowMs) ? 1 : 0;
    }
    return admitted;
}

} // namespace

void StrangerShareTest::turnsTaken_data()
{
    QTest::addColumn<int>("addresses");
    QTest::addColumn<int>("each");
    QTest::addColumn<qint64>("laterMs");
    QTest::addColumn<QVector<int>>("atOnce");
    QTest::addColumn<QVector<int>>("later");
    // Limits: the whole 100 and 1,000 a second, an address 25 and 250 a second.
    QTest::newRow("one address: its burst, then its rate") << 1 << 300 << qint64(40) << QVector<int>{25} << QVector<int>{10};
    QTest::newRow("two addresses: each its own part") << 2 << 300 << qint64(40) << QVector<int>{25, 25} << QVector<int>{10, 10};
    QTest::newRow("five addresses: the whole runs out first")
        << 5 << 300 << qint64(40) << QVector<int>{20, 20, 20, 20, 20} << QVector<int>{8, 8, 8, 8, 8};
    // A millisecond on, the whole has one turn again: the address that comes first takes it.
    QVector<int> firstComeFirstServed(100, 0);
    firstComeFirstServed.first() = 1;
    QTest::newRow("a hundred addresses, one datagram each")
        << 100 << 1 << qint64(1) << QVector<int>(100, 1) << firstComeFirstServed;
}

// Turns offered at one moment, then again laterMs on: what each address was given.
void StrangerShareTest::turnsTaken()
{
    QFETCH(int, addresses);
    QFETCH(int, each);
    QFETCH(qint64, laterMs);
    QFETCH(QVector<int>, atOnce);
    QFETCH(QVector<int>, later);
    StrangerShare share;
    QCOMPARE(offer(share, addresses, each, 1000), atOnce);
    QCOMPARE(offer(share, addresses, each, 1000 + laterMs), later);
}

// An address whose part is spent does not drain the whole, and the whole spent does not drain an address's part.
void StrangerShareTest::aRefusedTurnCostsNeitherBucket()
{
    StrangerShare share({4, 1000, 2, 1000});
    QVERIFY(share.admit(address(0), 0));
    QVERIFY(share.admit(address(0), 0));
    for (int n = 0; n < 1000; ++n)
        QVERIFY(!share.admit(address(0), 0));
    QVERIFY(share.admit(address(1), 0));
    QVERIFY(share.admit(address(1), 0));
    for (int n = 0; n < 1000; ++n)
        QVERIFY(!share.admit(address(2), 0));
    // One millisecond brings a turn to the whole and to every address; address 2 never had one taken.
    QVERIFY(share.admit(address(2), 1));
    QVERIFY(!share.admit(address(2), 1));
}

// More addresses than are remembered: those forgotten start again with their burst, but the whole still binds.
void StrangerShareTest::forgettingAddressesGivesNoMoreThanTheWhole()
{
    const StrangerLimits limits;
    StrangerShare share;
    const int senders = StrangerShare::rememberedAddresses * 3;
    int admitted = 0;
    for (qint64 nowMs = 0; nowMs < 1000; ++nowMs) {
        for (int n = 0; n < 20; ++n)
            admitted += share.admit(address(int((nowMs * 20 + n) % senders)), nowMs) ? 1 : 0;
    }
    // A second at 20 a millisecond: the burst and a second's rate.
    QCOMPARE(admitted, limits.burst + limits.perSecond - 1);
    // One address flooding among them is held to its part throughout.
    StrangerShare mixed;
    int flooderAdmitted = 0;
    for (qint64 nowMs = 0; nowMs < 1000; ++nowMs) {
        for (int n = 0; n < 20; ++n) {
            flooderAdmitted += mixed.admit(address(senders + 1), nowMs) ? 1 : 0;
            mixed.admit(address(int((nowMs * 20 + n) % senders)), nowMs);
        }
    }
    QVERIFY2(flooderAdmitted <= limits.addressBurst + limits.addressPerSecond, qPrintable(QString::number(flooderAdmitted)));
    QVERIFY2(flooderAdmitted >= limits.addressPerSecond / 2, qPrintable(QString::number(flooderAdmitted)));
}

QTEST_APPLESS_MAIN(StrangerShareTest)
#include "tst_strangershare.moc"
