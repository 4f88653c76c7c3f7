// The real dialog over Ethernet, inside a network namespace of the test's own, with datagrams dropped on purpose.
#include "NetworkNamespace.h"
#include "EndToEnd.h"

#include "DevKitTestProbe.h"
#include "Press.h"
#include "MessageBoxCloser.h"

#include <QSpinBox>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>

using namespace orvelan;

// Starts a virtual interface process that drops datagrams, then drives the real dialog against it
// by pressing its buttons. The dialog opens the device, reads the firmware version and uploads
// three times; each upload is checked in the state file the process keeps. Only after the dialog
// closes and the process stops are its log and counters file checked.
class EndToEndEthernetTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void uploadsSurviveLostDatagrams();
};

void EndToEndEthernetTest::initTestCase()
{
    // A skip raised in initTestCase makes Qt Test pass over the test functions too, so nothing
    // below runs outside the namespace.
    ORVELAN_SKIP_OUTSIDE_NETWORK_NAMESPACE();
}

void EndToEndEthernetTest::uploadsSurviveLostDatagrams()
{
    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    // Set before the process starts and the dialog is built, so that neither begins with the old
    // value.
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(scratch.path()));
    const QString stateFile = scratch.filePath(QStringLiteral("virtual-interface.state"));
    VirtualInterfaceProcess interface;
    QVERIFY(interface.start({QStringLiteral("--no-usb"), QStringLiteral("--listen"), QStringLiteral("0.0.0.0"),
                             QStringLiteral("--drop"), QStringLiteral("10"), QStringLiteral("--drop-seed"),
                             QStringLiteral("1"), QStringLiteral("--firmware"),
                             QStringLiteral("3.1.4.1"), QStringLiteral("--state"), stateFile,
                             QStringLiteral("--counters"), scratch.filePath(QStringLiteral("counters"))}));

    DevKitTest dialog;
    DevKitTestProbe probe(dialog);
    MessageBoxCloser closer;
    QCOMPARE(probe.networkInterfaceCombo()->currentText(), QStringLiteral("vA : 10.1.0.1"));
    // Discovery and open may each lose a datagram: a refused attempt is simply repeated.
    for (int attempt = 0; attempt < 5 && !probe.deviceOpen(); ++attempt) {
        press(probe.openEthernetButton());
    }
    QVERIFY(probe.deviceOpen());
    press(probe.readFirmwareButton());
    QCOMPARE(probe.readFirmwareButton()->text(), QStringLiteral("3.1.4.1"));

    for (int upload = 1; upload <= 3; ++upload) {
        // The value differs each round (10, 20, 30), so an image left from the previous upload
        // cannot pass for this one.
        probe.sliders().at(0)->spinBox->setValue(upload * 10);
        // Emptied first, so that the count of 1 below covers this upload's message box alone.
        closer.seen.clear();
        press(probe.writeStandAloneButton());
        QCOMPARE(closer.seen.size(), 1);
        QCOMPARE(closer.seen.first().text, QStringLiteral("Stand Alone Data written successfully"));
        const auto memory = storedMemory(stateFile);
        QVERIFY(memory);
        QCOMPARE(memory->showImage, protocol::encodeShow(showOf(probe.scenes(), lxDevice{512, 512, 1, 0})));
    }
    press(probe.closeButton());
    QCOMPARE(interface.stop(), 0);
    QVERIFY(interface.logged(QStringLiteral("dropped by fault injection")));
    // The counters a program reads: one session ended, the live frames of all sessions its own, and the datagrams
    // the fault injection dropped.
    QFile counters(scratch.filePath(QStringLiteral("counters")));
    QVERIFY(counters.open(QIODevice::ReadOnly));
    QMap<QByteArray, QByteArray> values;
    for (const QByteArray& line : counters.readAll().split('\n')) {
        const auto space = line.indexOf(' ');
        // The key is the first word, the value the last: "sessions_ended 1" gives "sessions_ended"
        // and "1". A line starting with "session " keeps its number in the key, as "session 1".
        // The empty piece after a final newline has no space and is skipped.
        if (space > 0)
            values.insert(line.left(space) + (line.startsWith("session ") ? " " + line.mid(space + 1).split(' ').value(0) : QByteArray()),
                          line.mid(line.lastIndexOf(' ') + 1));
    }
    QCOMPARE(values.value("sessions_ended"), QByteArray("1"));
    // QMap::value gives an empty array for a missing key, so without this check two absent
    // counters would compare equal below.
    QVERIFY(values.contains("session 1"));
    QCOMPARE(values.value("session 1"), values.value("live_frames_taken"));
    QVERIFY(values.value("datagrams_dropped").toInt() > 0);
}

QTEST_MAIN(EndToEndEthernetTest)
#include "tst_e2e_ethernet.moc"
