// The program's life cycle: Escape and the close button end it with 0, and leaving calls no device.
#include "DialogFixture.h"

#include <QApplication>
#include <QProcess>
#include <QTimer>

class ProgramTest : public QObject, public DialogFixture
{
    Q_OBJECT

private slots:
    void init() { createDialog(); }
    void cleanup() { destroyDialog(); }

    void endsWithExitCodeZero_data();
    void endsWithExitCodeZero();
    void leavingMakesNoDeviceCall();
    void anyCommandLineShowsTheDialog();
};

void ProgramTest::endsWithExitCodeZero_data()
{
    QTest::addColumn<bool>("escape");
    QTest::newRow("Escape") << true;
    QTest::newRow("close button") << false;
}

void ProgramTest::endsWithExitCodeZero()
{
    QFETCH(bool, escape);
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
    QTimer::singleShot(50, dialog.get(), [this, escape] {
        if (escape)
            QTest::keyClick(dialog.get(), Qt::Key_Escape);
        else
            dialog->close();
    });
    // A guard, so that a dialog that ignores the key cannot hang the test.
    QTimer::singleShot(5000, qApp, [] { QCoreApplication::exit(99); });
    QCOMPARE(QApplication::exec(), 0);
    QVERIFY(!dialog->isVisible());
}

void ProgramTest::leavingMakesNoDeviceCall()
{
    openUsb();
    RecordingDevKit::calls().clear();
    probe.reset();
    dialog.reset();
    QCOMPARE(RecordingDevKit::names(), (QList<QByteArray>{"~DevKit"}));
}

void ProgramTest::anyCommandLineShowsTheDialog()
{
    // Toolkit options are the toolkit's; anything else is ignored. The program keeps running until closed.
    QProcess program;
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(QStringLiteral(ORVELAN_DEMO), {QStringLiteral("-platform"), QStringLiteral("offscreen"),
                                                QStringLiteral("-style"), QStringLiteral("fusion"),
                                                QStringLiteral("--frobnicate"), QStringLiteral("show.txt")});
    QVERIFY(program.waitForStarted(5000));
    QVERIFY2(!program.waitForFinished(1500), program.readAll().constData());
    program.kill();
    program.waitForFinished(2000);
}

QTEST_MAIN(ProgramTest)
#include "tst_program.moc"
