// olad with its dummy plugin alone, its RDM responders patched to one universe: what RDM through OLA is tested and
// measured against. It runs as the user nobody (olad refuses root), in the caller's network namespace.
#pragma once

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QThread>

#include <unistd.h>

class DummyOlad
{
public:
    ~DummyOlad()
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.terminate();
        if (!process.waitForFinished(3000))
            process.kill();
        process.waitForFinished(1000);
    }

    // Every process it starts (olad and OLA's tools) starts through this, when it is given: "nsenter -t PID -n" runs
    // olad as another machine of the test's network.
    void startThrough(const QStringList& prefix) { through = prefix; }

    // responders (at least 3): plain dummies, a dimmer, a moving light and one that answers ACK_TIMER. Empty when it
    // runs and its universe has the dummy port, else why not. home: a folder of its own for its configuration.
    // artNetIp: when given, olad is also an Art-Net node on that address, its port 0 taking the universe from
    // Art-Net (port-address: the universe's low four bits) and so answering RDM over Art-Net for its responders.
    QString start(const QString& home, int universe, int responders, const QString& artNetIp = {})
    {
        if (geteuid() != 0)
            return QStringLiteral("olad must run as another user than this program, which needs root");
        if (QStandardPaths::findExecutable(QStringLiteral("olad")).isEmpty()
            || QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
            return QStringLiteral("olad or setpriv is not installed");
        QFile::setPermissions(home, QFileDevice::Permissions(0x7777));
        // The dummy plugin alone: the others would look for serial ports and networks that are none of ours.
        static const char* const others[] = {"artnet", "e131", "espnet", "ftdidmx", "gpio", "karate", "kinet",
                                             "milinst", "opendmx", "openpixelcontrol", "osc", "pathport", "renard",
                                             "sandnet", "shownet", "spi", "stageprofi", "uartdmx", "usbdmx",
                                             "usbserial", "dmx4linux", "nanoleaf", "dmxtri"};
        for (const char* plugin : others)
            write(home, QStringLiteral("ola-%1.conf").arg(QLatin1String(plugin)), "enabled = false\n");
        if (!artNetIp.isEmpty())
            write(home, QStringLiteral("ola-artnet.conf"), "enabled = true\nip = " + artNetIp.toLatin1() + "\n");
        write(home, QStringLiteral("ola-dummy.conf"),
              QStringLiteral("enabled = true\ndummy_device_count = %1\ndimmer_count = 1\nmoving_light_count = 1\n"
                             "ack_timer_count = 1\nadvanced_dimmer_count = 0\nsensor_device_count = 0\n"
                             "network_device_count = 0\ndimmer_subdevice_count = 0\n")
                  .arg(responders - 3)
                  .toLatin1());
        process.setProcessChannelMode(QProcess::MergedChannels);
        const QStringList olad = through + QStringList{"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                                                       "env", "HOME=" + home, "olad", "-c", home, "--no-http",
                                                       "--no-register-with-dns-sd", "-l", "1"};
        process.start(olad.first(), olad.mid(1));
        if (!process.waitForStarted(5000))
            return QStringLiteral("olad did not start");
        QByteArray devices;
        const auto ready = [&devices, &artNetIp] {
            return devices.contains(": Dummy Device") && (artNetIp.isEmpty() || devices.contains(": ArtNet"));
        };
        for (int attempt = 0; attempt < 50 && !ready(); ++attempt) {
            QThread::msleep(200);
            devices = run({"ola_dev_info"});
        }
        const auto at = devices.indexOf(": Dummy Device");
        if (at < 0)
            return QStringLiteral("olad started no dummy device: ") + QString::fromLocal8Bit(devices);
        run({"ola_patch", "-d", deviceNumber(devices, at), "-p", "0", "-u", QString::number(universe)});
        if (!artNetIp.isEmpty()) {
            const auto artNet = devices.indexOf(": ArtNet");
            if (artNet < 0)
                return QStringLiteral("olad started no Art-Net device: ") + QString::fromLocal8Bit(devices);
            run({"ola_patch", "-d", deviceNumber(devices, artNet), "-p", "0", "-i", "-u", QString::number(universe)});
        }
        if (!run({"ola_uni_info"}).contains(QByteArray::number(universe)))
            return QStringLiteral("the dummy port was not patched to universe %1").arg(universe);
        return {};
    }

    // olad itself: setpriv and env exec it.
    qint64 pid() const { return process.processId(); }

    // Runs one of OLA's tools (they talk to olad on its RPC port on loopback): what it printed, empty after 10 s.
    QByteArray run(const QStringList& command) const
    {
        const QStringList whole = through + command;
        QProcess tool;
        tool.start(whole.first(), whole.mid(1));
        if (!tool.waitForFinished(10000)) {
            tool.kill();
            tool.waitForFinished(1000);
            return {};
        }
        return tool.readAllStandardOutput();
    }

private:
    // ola_dev_info's "Device N: Name" whose name is at.
    static QString deviceNumber(const QByteArray& devices, decltype(QByteArray().indexOf("")) at)
    {
        const auto from = devices.lastIndexOf("Device ", at) + 7;
        return QString::fromLatin1(devices.mid(from, at - from));
    }

    static void write(const QString& home, const QString& name, const QByteArray& contents)
    {
        QFile file(QDir(home).filePath(name));
        if (file.open(QIODevice::WriteOnly))
            file.write(contents);
        file.close();
        file.setPermissions(QFileDevice::Permissions(0x6666));
    }

    QStringList through;
    QProcess process;
};
