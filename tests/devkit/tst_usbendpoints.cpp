// Which serial ports are our interfaces: read from a made-up sysfs, as Linux lays out CDC-ACM and usb-serial ttys.
#include "client/UsbEndpoints.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace orvelan;

class UsbEndpointsTest : public QObject
{
    Q_OBJECT

private slots:
    void serialPortsByIdentity();

private:
    // A USB device at devices/PATH with the identity given; its interface "PATH:1.0"; the tty's device link points at
    // the interface, or at a child of it (usb-serial drivers put the tty one level down).
    void addUsbTty(const QString& tty, const QString& path, const QByteArray& vendor, const QByteArray& product, bool child);
    void addPlainTty(const QString& tty);

    QTemporaryDir root;
};

void UsbEndpointsTest::addUsbTty(const QString& tty, const QString& path, const QByteArray& vendor,
                                 const QByteArray& product, bool child)
{
    const QString device = root.filePath(QStringLiteral("devices/") + path);
    QString interface = device + QLatin1Char('/') + path.section(QLatin1Char('/'), -1) + QStringLiteral(":1.0");
    if (child)
        interface += QLatin1Char('/') + tty;
    QVERIFY(QDir().mkpath(interface));
    for (const auto& [name, value] : {std::pair{QStringLiteral("idVendor"), vendor}, std::pair{QStringLiteral("idProduct"), product}}) {
        QFile file(device + QLatin1Char('/') + name);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(value + '\n');
    }
    QVERIFY(QDir().mkpath(root.filePath(QStringLiteral("class/tty/") + tty)));
    QVERIFY(QFile::link(interface, root.filePath(QStringLiteral("class/tty/%1/device").arg(tty))));
}

void UsbEndpointsTest::addPlainTty(const QString& tty)
{
    const QString device = root.filePath(QStringLiteral("devices/platform/serial8250/") + tty);
    QVERIFY(QDir().mkpath(device));
    QVERIFY(QDir().mkpath(root.filePath(QStringLiteral("class/tty/") + tty)));
    QVERIFY(QFile::link(device, root.filePath(QStringLiteral("class/tty/%1/device").arg(tty))));
}

void UsbEndpointsTest::serialPortsByIdentity()
{
#ifndef Q_OS_LINUX
    QSKIP("sysfs is Linux's");
#endif
    QVERIFY(root.isValid());
    addUsbTty(QStringLiteral("ttyACM1"), QStringLiteral("usb1/1-2"), "1209", "0007", false);
    addUsbTty(QStringLiteral("ttyACM0"), QStringLiteral("usb1/1-1"), "1209", "0007", false);
    addUsbTty(QStringLiteral("ttyACM2"), QStringLiteral("usb1/1-3"), "2341", "0043", false); // someone else's board
    addUsbTty(QStringLiteral("ttyACM3"), QStringLiteral("usb1/1-4"), "1209", "0008", false); // our vendor, another product
    addUsbTty(QStringLiteral("ttyUSB0"), QStringLiteral("usb2/2-1"), "1209", "0007", true);
    addPlainTty(QStringLiteral("ttyS0"));
    addPlainTty(QStringLiteral("ttyACM9")); // a tty of that name that is no USB device at all
    QCOMPARE(interfaceSerialPorts(root.filePath(QStringLiteral("class/tty"))),
             (QStringList{QStringLiteral("ttyACM0"), QStringLiteral("ttyACM1"), QStringLiteral("ttyUSB0")}));
    QCOMPARE(interfaceSerialPorts(root.filePath(QStringLiteral("nowhere"))), QStringList());
}

QTEST_GUILESS_MAIN(UsbEndpointsTest)
#include "tst_usbendpoints.moc"
