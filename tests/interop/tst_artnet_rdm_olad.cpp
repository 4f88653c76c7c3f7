// RDM over Art-Net against a node nobody here wrote: olad on another machine of the test's network (10.1.0.100) is an
// Art-Net node whose port 0 takes port-address 1 to its dummy responders. ArtNetRdmController, from this machine
// (10.1.0.1), finds what ola_rdm_discover lists there, and its GET and SET agree with ola_rdm_get.
#include "DummyOlad.h"
#include "RdmAnswer.h"
#include "outputs/ArtNet.h"
#include "outputs/ArtNetRdmController.h"
#include "protocol/Rdm.h"

#include <QTemporaryDir>
#include <QTest>

using namespace orvelan;

namespace {

constexpr int olaUniverse = 1; // and so port-address 1 on OLA's Art-Net node
const QHostAddress node(QStringLiteral("10.1.0.100"));
const QHostAddress here(QStringLiteral("10.1.0.1"));
const QHostAddress broadcast(QStringLiteral("10.1.0.255"));
// The dummy plugin's first responder: DMX start address 1, footprint 5.
const RdmUid firstDummy{0x7a70, 0xffffff00u};
constexpr int slack = 10000;

} // namespace

class ArtNetRdmOladTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void fullDiscoveryFindsWhatOlaRdmDiscoverLists();
    void getAndSetAgreeWithOlaRdmGet();
    void aParameterTheResponderLacksIsNacked();

private:
    RdmOutcome request(const RdmRequest& sent);

    QTemporaryDir scratch;
    DummyOlad olad;
    std::unique_ptr<ArtNetRdmController> controller;
};

void ArtNetRdmOladTest::initTestCase()
{
    const QByteArray unavailable = qgetenv("ORVELAN_INTEROP_UNAVAILABLE");
    if (!unavailable.isEmpty())
        QSKIP(qPrintable(QStringLiteral("RDM over Art-Net to olad NOT CHECKED: %1").arg(QString::fromLocal8Bit(unavailable))));
    if (qEnvironmentVariableIsEmpty("ORVELAN_REMOTE_NETNS_PID"))
        QSKIP("RDM over Art-Net to olad NOT CHECKED: run through interop/deployment-matrix.sh, which makes the other machine");
    QVERIFY(scratch.isValid());
    olad.startThrough({"nsenter", "-t", qEnvironmentVariable("ORVELAN_REMOTE_NETNS_PID"), "-n"});
    // OLA's node sends its table to its network's broadcast address, which it reads from the interface: give it one.
    olad.run({"ip", "addr", "del", node.toString() + "/24", "dev", "vB"});
    olad.run({"ip", "addr", "add", node.toString() + "/24", "brd", "+", "dev", "vB"});
    const QString problem = olad.start(scratch.path(), olaUniverse, 32, node.toString());
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    controller = std::make_unique<ArtNetRdmController>(node, quint16(olaUniverse), here, artnet::port);
    // OLA's node broadcasts its table on its network.
    controller->hearBroadcastsOn({broadcast});
}

RdmOutcome ArtNetRdmOladTest::request(const RdmRequest& sent)
{
    RdmAnswer<RdmOutcome> answer;
    controller->send(sent, answer.callback());
    [&] { QTRY_VERIFY_WITH_TIMEOUT(answer.outcome.has_value(), int(RdmController::requestDeadlineMs) + slack); }();
    RdmOutcome none;
    none.status = RdmOutcome::Pending;
    return answer.outcome.value_or(none);
}

void ArtNetRdmOladTest::fullDiscoveryFindsWhatOlaRdmDiscoverLists()
{
    RdmAnswer<RdmDiscoveryOutcome> answer;
    controller->discover(RdmDiscovery::Full, answer.callback());
    QTRY_VERIFY_WITH_TIMEOUT(answer.outcome.has_value(), int(RdmController::discoveryDeadlineMs) + slack);
    QVERIFY2(answer.outcome->status == RdmDiscoveryOutcome::Complete, qPrintable(answer.outcome->detail));
    QStringList ours;
    for (const RdmUid& uid : answer.outcome->uids)
        ours.append(rdm::uidText(uid));
    QStringList theirs = QString::fromLatin1(olad.run({"ola_rdm_discover", "-u", QString::number(olaUniverse)}))
                             .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    theirs.sort();
    QCOMPARE(theirs.size(), 32);
    QCOMPARE(ours, theirs);
}

// A GET through the node reads what ola_rdm_get reads; a SET through it is what ola_rdm_get reads after.
void ArtNetRdmOladTest::getAndSetAgreeWithOlaRdmGet()
{
    RdmRequest get;
    get.destination = firstDummy;
    get.parameter = rdmParameter::deviceInfo;
    const RdmOutcome info = request(get);
    QCOMPARE(int(info.status), int(RdmOutcome::Ack));
    RdmDeviceInfo decoded;
    QVERIFY(rdm::decodeDeviceInfo(info.data, decoded));
    const QByteArray printed = olad.run({"ola_rdm_get", "-u", QString::number(olaUniverse), "--uid", rdm::uidText(firstDummy), "device_info"});
    QVERIFY2(printed.contains("DMX Footprint: " + QByteArray::number(decoded.footprint)), printed.constData());
    QVERIFY2(printed.contains("DMX Start Address: " + QByteArray::number(decoded.startAddress)), printed.constData());

    RdmRequest set;
    set.destination = firstDummy;
    set.commandClass = rdm::SetCommand;
    set.parameter = rdmParameter::dmxStartAddress;
    set.data = rdm::encodeStartAddress(300);
    QCOMPARE(int(request(set).status), int(RdmOutcome::Ack));
    const QByteArray read = olad.run({"ola_rdm_get", "-u", QString::number(olaUniverse), "--uid", rdm::uidText(firstDummy), "dmx_start_address"});
    QVERIFY2(read.contains("DMX Address: 300"), read.constData());
}

void ArtNetRdmOladTest::aParameterTheResponderLacksIsNacked()
{
    RdmRequest get;
    get.destination = firstDummy;
    get.parameter = 0x8fff;
    const RdmOutcome outcome = request(get);
    QCOMPARE(int(outcome.status), int(RdmOutcome::Nack));
    QCOMPARE(int(outcome.nackReason), int(RdmNackReason::UnknownParameter));
}

QTEST_GUILESS_MAIN(ArtNetRdmOladTest)
#include "tst_artnet_rdm_olad.moc"
