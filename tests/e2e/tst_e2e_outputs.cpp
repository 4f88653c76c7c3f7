// The virtual interface's ways to real lights, each against a receiver on loopback or a pseudo-terminal standing in
// for a USB DMX widget: sACN, the USB Pro widget protocol and its RDM, ArtPoll answers and OLA without olad.
#include "EndToEnd.h"
#include "ForgedDatagrams.h"
#include "RdmResponse.h"

#include "outputs/ArtNet.h"
#include "outputs/Sacn.h"
#include "StateFile.h"
#include "outputs/UsbPro.h"
#include "protocol/Rdm.h"
#include "client/DeviceClient.h"
#include "client/StreamLink.h"
#include "client/UdpLink.h"
#include "protocol/Records.h"

#include <QDir>
#include <QLocalSocket>
#include <QMutex>
#include <QMutexLocker>
#include <QNetworkDatagram>
#include <QNetworkInterface>
#include <QSet>
#include <QThread>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QStandardPaths>
#include <QUdpSocket>

#include <arpa/inet.h>
#include <atomic>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

using namespace orvelan;

namespace {

// A pseudo-terminal: the test holds the master end, the interface opens the slave end through a symlink that can
// be pointed at a new one, as a widget unplugged and plugged in again comes back at the same name.
class FakeWidget
{
public:
    FakeWidget()
    {
        // Close-on-exec: an interface started later must not hold the master open and so keep the widget "plugged in".
        master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0)
            slave = QString::fromLocal8Bit(::ptsname(master));
        // The slave stays open here too, so that the master does not see a hang-up between the interface's opens.
        if (!slave.isEmpty())
            keepOpen = ::open(QFile::encodeName(slave).constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    }
    ~FakeWidget() { unplug(); }

    void unplug()
    {
        if (keepOpen >= 0)
            ::close(keepOpen);
        if (master >= 0)
            ::close(master);
        keepOpen = master = -1;
    }

    // Reads for at most timeMs, returning whole widget messages as (label, data). Bytes that are not where a message
    // should be (a lost start, a message cut short) are skipped and counted in misframed.
    QList<QPair<int, QByteArray>> messages(int timeMs)
    {
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < timeMs) {
            pollfd readable{master, POLLIN, 0};
            if (::poll(&readable, 1, 10) > 0 && (readable.revents & POLLIN)) {
                char chunk[4096];
                const ssize_t got = ::read(master, chunk, sizeof chunk);
                if (got > 0)
                    pending.append(chunk, int(got));
            }
        }
        QList<QPair<int, QByteArray>> found;
        for (;;) {
            const auto start = pending.indexOf(char(usbpro::startByte));
            if (start < 0 || pending.size() - start < 4)
                break;
            const int length = quint8(pending.at(start + 2)) | (quint8(pending.at(start + 3)) << 8);
            if (pending.size() - start < 5 + length)
                break;
            misframed += int(start);
            if (quint8(pending.at(start + 4 + length)) == usbpro::endByte)
                found.append({quint8(pending.at(start + 1)), pending.mid(start + 4, length)});
            else
                misframed += 5 + length;
            pending.remove(0, start + 5 + length);
        }
        return found;
    }

    int master = -1;
    int keepOpen = -1;
    QString slave;
    QByteArray pending;
    int misframed = 0;
};

// A USB Pro widget with RDM responders on its line, on its own thread so that it answers while the test waits on a
// command: label 11 (DISC_UNIQUE_BRANCH) gets the answers of the un-muted responders in the branch ANDed, as they
// meet on a line, in label 5 and then label 12 (it stopped listening); label 7 gets the addressed responder's
// response in label 5, or label 12 when none answers (a broadcast, a UID not on its line). Label 5's first byte is
// the widget's status, 0: received well. DMX frames and questions for its timings it leaves unanswered.
class RdmWidget
{
public:
    struct Responder
    {
        RdmUid uid;
        QByteArray deviceInfo; // DEVICE_INFO's 19 bytes, the start address at 14-15 kept up to date by SET
        bool muted = false;
    };

    explicit RdmWidget(const QVector<Responder>& line) : responders(line)
    {
        thread = std::thread([this] { serve(); });
    }
    ~RdmWidget()
    {
        stopping = true;
        thread.join();
    }

    // The RDM messages the interface sent, whole (start byte to end byte), and the answers to DISC_UNIQUE_BRANCH in
    // which two or more responders met.
    QList<QByteArray> rdmMessages() const
    {
        QMutexLocker locked(&lock);
        return sent;
    }
    int collisions() const
    {
        QMutexLocker locked(&lock);
        return collided;
    }
    quint16 startAddressOf(const RdmUid& uid) const
    {
        QMutexLocker locked(&lock);
        for (const Responder& responder : responders) {
            if (responder.uid == uid)
                return quint16((quint8(responder.deviceInfo.at(14)) << 8) | quint8(responder.deviceInfo.at(15)));
        }
        return 0;
    }

    FakeWidget pty;

private:
    // Until told to stop, and for two minutes at most.
    void serve()
    {
        QByteArray received;
        QElapsedTimer served;
        served.start();
        while (!stopping && served.elapsed() < 120000) {
            pollfd readable{pty.master, POLLIN, 0};
            if (::poll(&readable, 1, 10) <= 0 || !(readable.revents & POLLIN))
                continue;
            char chunk[4096];
            const ssize_t got = ::read(pty.master, chunk, sizeof chunk);
            if (got <= 0)
                continue;
            received.append(chunk, int(got));
            quint8 label = 0;
            QByteArray data;
            while (usbpro::takeMessage(received, label, data)) {
                if (label != usbpro::labelSendRdm && label != usbpro::labelSendRdmDiscovery)
                    continue;
                const QByteArray answer = answerTo(label, data);
                if (::write(pty.master, answer.constData(), size_t(answer.size())) != answer.size())
                    qWarning("the widget could not answer");
            }
        }
    }

    QByteArray answerTo(quint8 label, const QByteArray& packet)
    {
        QMutexLocker locked(&lock);
        sent.append(usbpro::message(label, packet));
        const QByteArray silence = usbpro::message(usbpro::labelRdmTimeout, {});
        rdm::Packet request;
        if (rdm::decodePacket(packet, request) != rdm::DecodeResult::Ok)
            return silence;
        if (label == usbpro::labelSendRdmDiscovery) {
            if (request.data.size() != 2 * rdm::uidSize)
                return silence;
            const RdmUid lower = rdm::readUid(request.data.constData());
            const RdmUid upper = rdm::readUid(request.data.constData() + rdm::uidSize);
            QByteArray line;
            int answering = 0;
            for (const Responder& responder : qAsConst(responders)) {
                if (responder.muted || responder.uid < lower || upper < responder.uid)
                    continue;
                const QByteArray own = rdm::encodeDiscoveryAnswer(responder.uid);
                if (answering++ == 0)
                    line = own;
                for (int k = 0; k < line.size(); ++k)
                    line[k] = char(quint8(line.at(k)) & quint8(own.at(k)));
            }
            collided += answering > 1 ? 1 : 0;
            return answering == 0 ? silence : usbpro::message(usbpro::labelReceivedDmx, QByteArray(1, '\0') + line) + silence;
        }
        const bool broadcast = request.destination.device == rdm::broadcastUid.device;
        QByteArray data;
        quint8 type = rdm::Ack;
        bool answered = false;
        for (Responder& responder : responders) {
            if (!broadcast && !(responder.uid == request.destination))
                continue;
            answered = !broadcast;
            const quint32 key = (quint32(request.commandClass) << 16) | request.parameter;
            switch (key) {
            case (rdm::DiscoveryCommand << 16) | rdm::discMute:
            case (rdm::DiscoveryCommand << 16) | rdm::discUnMute:
                responder.muted = request.parameter == rdm::discMute;
                data = QByteArray::fromHex("0000"); // the control field: no sub-devices, no proxy
                break;
            case (rdm::GetCommand << 16) | rdmParameter::deviceInfo:
                data = responder.deviceInfo;
                break;
            case (rdm::GetCommand << 16) | rdmParameter::dmxStartAddress:
                data = responder.deviceInfo.mid(14, 2);
                break;
            case (rdm::SetCommand << 16) | rdmParameter::dmxStartAddress:
                if (request.data.size() == 2) {
                    responder.deviceInfo.replace(14, 2, request.data);
                } else {
                    type = rdm::NackReason;
                    data = QByteArray::fromHex("0001"); // NR_FORMAT_ERROR
                }
                break;
            default:
                type = rdm::NackReason;
                data = QByteArray::fromHex("0000"); // NR_UNKNOWN_PID
            }
            if (!answered)
                continue;
            return usbpro::message(usbpro::labelReceivedDmx, QByteArray(1, '\0') + rdmResponseTo(request, type, data));
        }
        return silence;
    }

    mutable QMutex lock;
    QVector<Responder> responders;
    QList<QByteArray> sent;
    int collided = 0;
    std::atomic<bool> stopping{false};
    std::thread thread;
};

} // namespace

// Polls from console to address until an ArtPollReply comes (each attempt waits 200 ms); empty when none did.
QByteArray pollReplyTo(QUdpSocket& console, const QHostAddress& address, int attempts = 20)
{
    const QByteArray poll("Art-Net\0\x00\x20\x00\x0e\x00\x00", 14);
    for (int attempt = 0; attempt < attempts; ++attempt) {
        console.writeDatagram(poll, address, artnet::port);
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 200) {
            console.waitForReadyRead(20);
            while (console.hasPendingDatagrams()) {
                const QByteArray packet = console.receiveDatagram().data();
                if (packet.size() == artnet::pollReplySize && quint8(packet.at(9)) == 0x21)
                    return packet;
            }
        }
    }
    return {};
}

// Every ArtPollReply that comes within waitMs of one broadcast poll, with the address it came from.
QList<QPair<QHostAddress, QByteArray>> pollRepliesTo(QUdpSocket& console, const QHostAddress& broadcast, int waitMs = 500)
{
    const QByteArray poll("Art-Net\0\x00\x20\x00\x0e\x00\x00", 14);
    console.writeDatagram(poll, broadcast, artnet::port);
    QList<QPair<QHostAddress, QByteArray>> replies;
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < waitMs) {
        console.waitForReadyRead(20);
        while (console.hasPendingDatagrams()) {
            const QNetworkDatagram datagram = console.receiveDatagram();
            if (datagram.data().size() == artnet::pollReplySize && quint8(datagram.data().at(9)) == 0x21)
                replies.append({datagram.senderAddress(), datagram.data()});
        }
    }
    return replies;
}

// A network interface's MAC as an ArtPollReply carries it.
QByteArray macOf(const QString& interfaceName)
{
    return QByteArray::fromHex(QNetworkInterface::interfaceFromName(interfaceName).hardwareAddress().toLatin1());
}

class EndToEndOutputsTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void sacnCarriesBothUniversesAndSaysWhenItStops();
    void usbProWidgetGetsTimingsAndFramesAndComesBack();
    void usbProLineMeetsTheInterfacesTimings_data();
    void usbProLineMeetsTheInterfacesTimings();
    void usbProWidgetThatDropsItsFirstBytesGetsItsTimings();
    void usbProWidgetCarriesTheCommandsRdm();
    void artPollIsAnswered();
    void twoInterfacesAreTwoNodes();
    void onlyWhatGoesOutIsDescribed_data();
    void onlyWhatGoesOutIsDescribed();
    void aTakenEthernetPortSaysHowToGoOn_data();
    void aTakenEthernetPortSaysHowToGoOn();
    void olaWithoutOladLeavesTheOtherOutputsGoing();
    void wiresharkDecodesEveryPacket();
    void failingOutputsLoseNothing();
    void usbSideAnswersWhileEthernetIsFlooded();
    void liveOutputKeepsItsPaceThroughAHelloFlood();

private:
    QStringList arguments(const QStringList& more = {}) const;

    std::unique_ptr<QTemporaryDir> scratch;
    QString stateFile;
    VirtualInterfaceProcess interface;
};

void EndToEndOutputsTest::init()
{
    scratch = std::make_unique<QTemporaryDir>();
    QVERIFY(scratch->isValid());
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(scratch->path()));
    // The pairings the orvelan command keeps stay in here.
    qputenv("XDG_DATA_HOME", QFile::encodeName(scratch->filePath(QStringLiteral("data"))));
    stateFile = scratch->filePath(QStringLiteral("state/virtual-interface.state"));
    QVERIFY(saveState(stateFile, memoryWithShow()));
}

void EndToEndOutputsTest::cleanup()
{
    interface.stop();
}

QStringList EndToEndOutputsTest::arguments(const QStringList& more) const
{
    return QStringList{QStringLiteral("--no-ethernet"), QStringLiteral("--key-stretch"), QStringLiteral("1,8"),
                       QStringLiteral("--state"), stateFile}
        + more;
}

void EndToEndOutputsTest::sacnCarriesBothUniversesAndSaysWhenItStops()
{
    QUdpSocket receiver;
    QVERIFY(receiver.bind(QHostAddress(QStringLiteral("127.0.0.1")), 0));
    const QStringList options = {QStringLiteral("--sacn"), QStringLiteral("7,8"), QStringLiteral("--sacn-priority"),
                                 QStringLiteral("150"), QStringLiteral("--sacn-unicast"),
                                 QStringLiteral("127.0.0.1:%1").arg(receiver.localPort())};
    QByteArray firstCid;
    for (int run = 0; run < 2; ++run) {
        QVERIFY(interface.start(arguments(options)));
        QVERIFY(interface.logged(QStringLiteral("sACN (priority 150) universe 1 as 7")));
        QList<sacn::DataPacket> packets;
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 1000) {
            receiver.waitForReadyRead(20);
            while (receiver.hasPendingDatagrams()) {
                sacn::DataPacket packet;
                if (sacn::parseDataPacket(receiver.receiveDatagram().data(), packet))
                    packets.append(packet);
            }
        }
        QVERIFY(packets.size() > 40);
        QMap<int, QList<int>> sequences;
        for (const sacn::DataPacket& packet : qAsConst(packets)) {
            QCOMPARE(packet.priority, quint8(150));
            QVERIFY(packet.sourceName.startsWith(QLatin1String("Orvelan virtual interface")));
            QCOMPARE(packet.options, quint8(0));
            QCOMPARE(quint8(packet.levels.at(0)), quint8(packet.universe == 7 ? 33 : 44));
            sequences[packet.universe].append(packet.sequence);
        }
        QCOMPARE(sequences.keys(), (QList<int>{7, 8}));
        for (const QList<int>& numbers : qAsConst(sequences)) {
            for (int k = 1; k < numbers.size(); ++k)
                QCOMPARE((numbers.at(k - 1) + 1) % 256, numbers.at(k));
        }
        // One identity for life: the same CID after a restart.
        if (run == 0)
            firstCid = packets.first().cid;
        QCOMPARE(packets.first().cid, firstCid);
        QCOMPARE(firstCid.size(), 16);

        // Stopping says so: three stream-terminated packets for each universe.
        QCOMPARE(interface.stop(), 0);
        QMap<int, int> terminated;
        waited.restart();
        while (waited.elapsed() < 500) {
            receiver.waitForReadyRead(20);
            while (receiver.hasPendingDatagrams()) {
                sacn::DataPacket packet;
                if (sacn::parseDataPacket(receiver.receiveDatagram().data(), packet) && (packet.options & sacn::streamTerminated))
                    ++terminated[packet.universe];
            }
        }
        QCOMPARE(terminated.value(7), 3);
        QCOMPARE(terminated.value(8), 3);
    }
}

void EndToEndOutputsTest::usbProWidgetGetsTimingsAndFramesAndComesBack()
{
    auto widget = std::make_unique<FakeWidget>();
    QVERIFY(!widget->slave.isEmpty());
    const QString link = scratch->filePath(QStringLiteral("ttyUSB-widget"));
    QVERIFY(QFile::link(widget->slave, link));
    QVERIFY(interface.start(arguments({QStringLiteral("--usb-pro"), link})));

    // The timings first (factory: break 184 us, mark 16 us, 40 a second: 18 and 2 units of 10.67 us, never shorter),
    // then whole DMX frames.
    QList<QPair<int, QByteArray>> messages = widget->messages(600);
    QVERIFY(messages.size() > 10);
    QCOMPARE(widget->misframed, 0);
    QCOMPARE(messages.first().first, int(usbpro::labelSetParameters));
    QCOMPARE(messages.first().second, QByteArray::fromHex("0000120228"));
    int frames = 0;
    for (const auto& message : qAsConst(messages)) {
        if (message.first != usbpro::labelSendDmx)
            continue;
        ++frames;
        QCOMPARE(message.second.size(), 513);
        QCOMPARE(int(message.second.at(0)), 0);  // start code
        QCOMPARE(int(message.second.at(1)), 33); // channel 1 of the show
    }
    QVERIFY(frames > 10);

    // Unplugged: the interface says so and goes on; plugged in again at the same name: it comes back by itself.
    widget->unplug();
    QTRY_VERIFY_WITH_TIMEOUT(interface.logged(QStringLiteral("is gone")), 3000);
    QVERIFY(interface.process.state() == QProcess::Running);
    widget = std::make_unique<FakeWidget>();
    QVERIFY(QFile::remove(link));
    QVERIFY(QFile::link(widget->slave, link));
    QTRY_VERIFY_WITH_TIMEOUT(interface.logged(QStringLiteral("is back")), 3000);
    // The widget plugged in again gets the timings before its first frame, from the first byte it reads.
    messages = widget->messages(500);
    QVERIFY(messages.size() > 2);
    QCOMPARE(widget->misframed, 0);
    QCOMPARE(messages.first(), qMakePair(int(usbpro::labelSetParameters), QByteArray::fromHex("0000120228")));
    QCOMPARE(messages.at(1).first, int(usbpro::labelSendDmx));
    // After them only frames, and the questions for its timings this silent widget never answers.
    int framesAfterPlug = 0;
    for (int k = 1; k < messages.size(); ++k) {
        const int label = messages.at(k).first;
        QVERIFY2(label == usbpro::labelSendDmx || label == usbpro::labelGetParameters, qPrintable(QString::number(label)));
        framesAfterPlug += label == usbpro::labelSendDmx ? 1 : 0;
    }
    QVERIFY(framesAfterPlug > 2);
}

// A widget whose side drops what came before it was reading (a serial library flushes its input at its open): the
// interface asks it for its timing, and sets it again when the answer is not the interface's.
void EndToEndOutputsTest::usbProWidgetThatDropsItsFirstBytesGetsItsTimings()
{
    FakeWidget widget;
    QVERIFY(!widget.slave.isEmpty());
    QVERIFY(interface.start(arguments({QStringLiteral("--usb-pro"), widget.slave})));
    pollfd readable{widget.master, POLLIN, 0};
    QVERIFY(::poll(&readable, 1, 3000) == 1);
    QTest::qWait(40); // the timings and a frame or two have come
    QCOMPARE(::tcflush(widget.master, TCIFLUSH), 0);

    // The widget answers every question with its own (the factory's: break 9, mark 1 in its units).
    const QByteArray answer = usbpro::message(usbpro::labelGetParameters, QByteArray::fromHex("0401" "09" "01" "28"));
    QList<QPair<int, QByteArray>> seen;
    int questions = 0;
    for (int slice = 0; slice < 40; ++slice) {
        for (const auto& message : widget.messages(50)) {
            seen.append(message);
            if (message.first == usbpro::labelGetParameters) {
                ++questions;
                QCOMPARE(::write(widget.master, answer.constData(), size_t(answer.size())), ssize_t(answer.size()));
            }
        }
    }
    const auto timings = qMakePair(int(usbpro::labelSetParameters), QByteArray::fromHex("0000120228"));
    QVERIFY2(seen.contains(timings), "the timings never came again");
    // Asked until it answered, not after: once, or twice where the first question was dropped with the rest; and set
    // again for each answer that reports other timings.
    QVERIFY2(questions >= 1 && questions <= 2, qPrintable(QString::number(questions)));
    QCOMPARE(seen.count(timings), questions);
}

// orvelan rdm through the interface to a USB Pro widget on a pseudo-terminal with three responders on its line, two of
// them close enough to meet in discovery's branches: the widget gets E1.20's packets in labels 7 and 11, byte for byte,
// and what its responders answer comes back to the command.
void EndToEndOutputsTest::usbProWidgetCarriesTheCommandsRdm()
{
    // The interface's serial is its RDM controller's device id: 7fff:00c0ffee.
    DeviceMemory memory = memoryWithShow();
    memory.serial = 0x00c0ffee;
    QVERIFY(saveState(stateFile, memory));
    const RdmUid first{0x4f52, 0x00000a01}, second{0x4f52, 0x00000a02}, third{0x7a00, 0x12345678};
    // Protocol 1.0, model 0x1234, category 0x0101, software 0x00020005, 4 slots, personality 1 of 2, start address
    // 33, no sub-devices, no sensors.
    const QByteArray deviceInfo = QByteArray::fromHex("0100" "1234" "0101" "00020005" "0004" "0102" "0021" "0000" "00");
    RdmWidget widget({{first, deviceInfo}, {second, deviceInfo}, {third, deviceInfo}});
    QVERIFY(!widget.pty.slave.isEmpty());
    QVERIFY(interface.start(arguments({QStringLiteral("--usb-pro"), widget.pty.slave})));
    // Generous bounds: this runs beside other work.
    const auto rdm = [](const QStringList& words) { return runOrvelan(QStringList{QStringLiteral("rdm")} + words, {}, 60000); };

    // A GET before any discovery, the line's first packet (transaction 1): the widget reads it as E1.20 puts it.
    ProgramRun result = rdm({QStringLiteral("get"), QStringLiteral("4f52:00000a02"), QStringLiteral("device_info")});
    QCOMPARE(result.exitCode, 0);
    QVERIFY(!widget.rdmMessages().isEmpty());
    QCOMPARE(widget.rdmMessages().first().toHex(' '),
             QByteArray::fromHex("7e" "07" "1a00"                   // label 7, 26 bytes
                                 "cc01" "18"                        // start code, sub start code, message length 24
                                 "4f5200000a02" "7fff00c0ffee"      // destination, source
                                 "01" "01" "00" "0000"              // transaction, port 1, message count, root device
                                 "20" "0060" "00"                   // GET DEVICE_INFO, no parameter data
                                 "063f"                             // checksum
                                 "e7").toHex(' '));
    QCOMPARE(result.out, QStringLiteral("UID               4f52:00000a02\n"
                                        "protocol version  1.0\n"
                                        "model             0x1234\n"
                                        "product category  0x0101\n"
                                        "software version  0x00020005\n"
                                        "footprint         4 slots\n"
                                        "personality       1 of 2\n"
                                        "start address     33\n"
                                        "sub-devices       0\n"
                                        "sensors           0\n"));

    // Discovery: label 11 for the branches, the answers ANDed where two or three meet; all three listed.
    result = rdm({QStringLiteral("discover")});
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(result.out, QStringLiteral("UID            manufacturer  device\n"
                                        "4f52:00000a01  0x4f52        0x00000a01\n"
                                        "4f52:00000a02  0x4f52        0x00000a02\n"
                                        "7a00:12345678  0x7a00        0x12345678\n"
                                        "3 responders on universe 1\n"));
    QVERIFY2(widget.collisions() > 0, "discovery never met two answers at once");
    int branches = 0;
    for (const QByteArray& message : widget.rdmMessages()) {
        QCOMPARE(quint8(message.at(0)), usbpro::startByte);
        branches += quint8(message.at(1)) == usbpro::labelSendRdmDiscovery;
        // Only DISC_UNIQUE_BRANCH goes in label 11.
        QCOMPARE(quint8(message.at(1)) == usbpro::labelSendRdmDiscovery,
                 message.mid(4 + 20, 3) == QByteArray::fromHex("100001"));
    }
    QVERIFY(branches >= 3);

    // A SET goes out with its value, the responder takes it, and a GET brings it back.
    result = rdm({QStringLiteral("set"), QStringLiteral("7a00:12345678"), QStringLiteral("dmx_start_address"), QStringLiteral("300")});
    QCOMPARE(result.exitCode, 0);
    const QByteArray set = widget.rdmMessages().last();
    QCOMPARE(set.mid(4 + 3, 6), QByteArray::fromHex("7a0012345678"));
    QCOMPARE(set.mid(4 + 20, 6), QByteArray::fromHex("30" "00f0" "02" "012c"));
    QCOMPARE(widget.startAddressOf(third), quint16(300));
    QCOMPARE(widget.startAddressOf(second), quint16(33));
    result = rdm({QStringLiteral("get"), QStringLiteral("7a00:12345678"), QStringLiteral("dmx_start_address")});
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(result.out, QStringLiteral("300\n"));

    // A parameter these responders do not know comes back as their NACK, its reason named.
    result = rdm({QStringLiteral("get"), QStringLiteral("4f52:00000a01"), QStringLiteral("device_label")});
    QCOMPARE(result.exitCode, 1);
    QVERIFY2(result.err.startsWith(QLatin1String("orvelan: cannot get device_label from 4f52:00000a01: ")), qPrintable(result.err));
    QVERIFY2(result.err.contains(QLatin1String("does not support that parameter")), qPrintable(result.err));
}

// A console on the network broadcasts its poll; the reply names the interface's own address on that network and its
// universes as ports that input onto Art-Net.
void EndToEndOutputsTest::usbProLineMeetsTheInterfacesTimings_data()
{
    QTest::addColumn<int>("breakTime"); // in the interface's units of 4 us
    QTest::addColumn<int>("mabTime");
    QTest::addColumn<int>("period");
    QTest::addColumn<int>("delay");
    QTest::addColumn<int>("rate");
    QTest::newRow("factory") << 46 << 4 << 25 << 0 << 40;
    QTest::newRow("DMX512-A minimums") << 23 << 3 << 25 << 0 << 40;
    QTest::newRow("a mark of 16 us, once rounded down to 10.67") << 23 << 4 << 25 << 0 << 40;
    QTest::newRow("slow line: period and delay") << 100 << 10 << 100 << 100 << 5;
    QTest::newRow("longest") << 255 << 255 << 255 << 255 << 1;
}

// The widget's label 4, as the interface's state sets it at start, against a table of timings: break and mark after
// break never shorter than the interface's (so never below DMX512-A's 92 and 12 us), the rate that of period plus delay.
void EndToEndOutputsTest::usbProLineMeetsTheInterfacesTimings()
{
    QFETCH(int, breakTime);
    QFETCH(int, mabTime);
    QFETCH(int, period);
    QFETCH(int, delay);
    QFETCH(int, rate);
    DeviceMemory memory = memoryWithShow();
    memory.dmxConfig = {quint8(breakTime), quint8(mabTime), quint8(period), quint8(delay)};
    QVERIFY(saveState(stateFile, memory));
    FakeWidget widget;
    QVERIFY(!widget.slave.isEmpty());
    QVERIFY(interface.start(arguments({QStringLiteral("--usb-pro"), widget.slave})));
    const QList<QPair<int, QByteArray>> messages = widget.messages(300);
    QVERIFY(!messages.isEmpty());
    QCOMPARE(messages.first().first, int(usbpro::labelSetParameters));
    const QByteArray parameters = messages.first().second;
    QCOMPARE(parameters.size(), 5);
    const double widgetBreakUs = quint8(parameters.at(2)) * 10.67;
    const double widgetMabUs = quint8(parameters.at(3)) * 10.67;
    QVERIFY2(widgetBreakUs >= 92 && widgetBreakUs >= breakTime * 4, qPrintable(QString::number(widgetBreakUs)));
    QVERIFY2(widgetMabUs >= 12 && widgetMabUs >= mabTime * 4, qPrintable(QString::number(widgetMabUs)));
    QCOMPARE(int(quint8(parameters.at(4))), rate);
}

void EndToEndOutputsTest::artPollIsAnswered()
{
    if (qEnvironmentVariableIsEmpty("ORVELAN_NETNS"))
        QSKIP("ArtPoll is broadcast: this runs only inside the test's network namespace (in-network-namespace.sh)");
    QUdpSocket console;
    QVERIFY(console.bind(QHostAddress(QStringLiteral("10.1.0.2")), 0));
    QVERIFY(interface.start({QStringLiteral("--key-stretch"), QStringLiteral("1,8"), QStringLiteral("--state"), stateFile,
                             QStringLiteral("--listen"), QStringLiteral("10.1.0.1:45830"),
                             QStringLiteral("--firmware"), QStringLiteral("3.4.0.0"), QStringLiteral("--artnet"),
                             QStringLiteral("10.1.0.2:%1").arg(console.localPort())}));
    QVERIFY(interface.logged(QStringLiteral("answers ArtPoll broadcast to 10.1.0.255")));
    const QByteArray reply = pollReplyTo(console, QHostAddress(QStringLiteral("10.1.0.255")));
    QCOMPARE(reply.size(), artnet::pollReplySize);
    QCOMPARE(reply.mid(10, 4), QByteArray::fromHex("0a010001"));
    QCOMPARE(reply.mid(16, 2), QByteArray::fromHex("0304"));
    QVERIFY(reply.mid(44, 64).startsWith("Orvelan virtual interface, firmware 3.4.0.0"));
    QCOMPARE(int(reply.at(173)), 2);
    QCOMPARE(reply.mid(174, 4), QByteArray::fromHex("40400000"));
    // The MAC and BindIp of the network interface the reply leaves through.
    QCOMPARE(reply.mid(201, 6), macOf(QStringLiteral("vA")));
    QCOMPARE(reply.mid(207, 4), QByteArray::fromHex("0a010001"));
    // A poll sent to its unicast address is not its to hear: that port belongs to the machine's Art-Net receivers.
    QCOMPARE(pollReplyTo(console, QHostAddress(QStringLiteral("10.1.0.1")), 3), QByteArray());
}

// Two interfaces on one machine, each on its own address and both on port-address 0: a receiver sees two nodes, each
// sending from its own address and answering polls from it, so that Art-Net merges them rather than taking one
// source whose levels alternate.
void EndToEndOutputsTest::twoInterfacesAreTwoNodes()
{
    if (qEnvironmentVariableIsEmpty("ORVELAN_NETNS"))
        QSKIP("two local addresses: this runs only inside the test's network namespace (in-network-namespace.sh)");
    QUdpSocket receiver;
    QVERIFY(receiver.bind(QHostAddress(QStringLiteral("10.1.0.2")), 0));
    const QString target = QStringLiteral("10.1.0.2:%1").arg(receiver.localPort());
    VirtualInterfaceProcess second;
    QVERIFY(interface.start({"--no-usb", "--key-stretch", "1,8", "--state", stateFile, "--name", "left",
                             "--listen", "10.1.0.1", "--artnet", target}));
    const QString secondState = scratch->filePath(QStringLiteral("state/right.state"));
    QVERIFY(saveState(secondState, memoryWithShow()));
    QVERIFY(second.start({"--no-usb", "--key-stretch", "1,8", "--state", secondState, "--name", "right",
                          "--listen", "10.1.0.2", "--artnet", target}));

    // Each universe from each node's own address, its Physical the port of its universe.
    QSet<QPair<QString, int>> seen; // source, port-address
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 3000 && seen.size() < 4) {
        receiver.waitForReadyRead(20);
        while (receiver.hasPendingDatagrams()) {
            const QNetworkDatagram datagram = receiver.receiveDatagram();
            quint16 portAddress = 0;
            QByteArray levels;
            if (!artnet::parseDmx(datagram.data(), portAddress, levels))
                continue;
            QCOMPARE(int(datagram.data().at(13)), int(portAddress));
            seen.insert({datagram.senderAddress().toString(), portAddress});
        }
    }
    const QSet<QPair<QString, int>> expected{{"10.1.0.1", 0}, {"10.1.0.1", 1}, {"10.1.0.2", 0}, {"10.1.0.2", 1}};
    QCOMPARE(seen, expected);

    // Each answers a poll from its own address, naming it, its BindIp and the MAC of the network interface.
    QUdpSocket console;
    QVERIFY(console.bind(QHostAddress(QStringLiteral("10.1.0.2")), 0));
    QMap<QString, QByteArray> replies;
    for (const auto& [from, reply] : pollRepliesTo(console, QHostAddress(QStringLiteral("10.1.0.255"))))
        replies.insert(from.toString(), reply);
    QCOMPARE(QStringList(replies.keys()), (QStringList{"10.1.0.1", "10.1.0.2"}));
    for (auto reply = replies.cbegin(); reply != replies.cend(); ++reply) {
        const QByteArray ip = QByteArray::fromHex(reply.key() == QLatin1String("10.1.0.1") ? "0a010001" : "0a010002");
        QCOMPARE(reply.value().mid(10, 4), ip);
        QCOMPARE(reply.value().mid(201, 6), macOf(QStringLiteral("vA")));
        QCOMPARE(reply.value().mid(207, 4), ip);
    }
}

void EndToEndOutputsTest::onlyWhatGoesOutIsDescribed_data()
{
    QTest::addColumn<int>("ioConfig");
    QTest::addColumn<QByteArray>("ports"); // NumPorts, PortTypes, GoodInput, GoodOutputA, SwIn
    QTest::addColumn<QList<quint16>>("discovered");
    QTest::newRow("DMX 1 out") << 0 << QByteArray::fromHex("0001" "40000000" "80000000" "00000000" "00000000")
                               << QList<quint16>{7};
    QTest::newRow("both out") << 1 << QByteArray::fromHex("0002" "40400000" "80800000" "00000000" "00010000")
                              << QList<quint16>{7, 8};
    QTest::newRow("DMX 2 in") << 2 << QByteArray::fromHex("0001" "40000000" "80000000" "00000000" "00000000")
                              << QList<quint16>{7};
}

// ArtPollReply's ports and sACN's universe discovery follow the stored I/O configuration: a universe that does not go
// out is neither a port nor a listed universe.
void EndToEndOutputsTest::onlyWhatGoesOutIsDescribed()
{
    if (qEnvironmentVariableIsEmpty("ORVELAN_NETNS"))
        QSKIP("ArtPoll is broadcast: this runs only inside the test's network namespace (in-network-namespace.sh)");
    QFETCH(int, ioConfig);
    QFETCH(QByteArray, ports);
    QFETCH(QList<quint16>, discovered);
    protocol::Show show;
    QVERIFY(protocol::decodeShow(memoryWithShow().showImage, show) == protocol::ShowCheck::Ok);
    show.device.ioConfig = quint8(ioConfig);
    DeviceMemory memory = memoryWithShow();
    memory.showImage = protocol::encodeShow(show);
    QVERIFY(saveState(stateFile, memory));

    QUdpSocket console;
    QVERIFY(console.bind(QHostAddress(QStringLiteral("10.1.0.2")), 0));
    QUdpSocket sacnReceiver;
    QVERIFY(sacnReceiver.bind(QHostAddress(QStringLiteral("127.0.0.1")), 0));
    QVERIFY(interface.start({"--no-usb", "--key-stretch", "1,8", "--state", stateFile, "--listen", "10.1.0.1:45830",
                             "--artnet", QStringLiteral("10.1.0.2:%1").arg(console.localPort()), "--sacn", "7,8",
                             "--sacn-unicast", QStringLiteral("127.0.0.1:%1").arg(sacnReceiver.localPort())}));
    const QByteArray reply = pollReplyTo(console, QHostAddress(QStringLiteral("10.1.0.255")));
    QCOMPARE(reply.size(), artnet::pollReplySize);
    QCOMPARE(reply.mid(172, 18), ports);

    QList<quint16> universes;
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 3000 && universes.isEmpty()) {
        sacnReceiver.waitForReadyRead(20);
        while (sacnReceiver.hasPendingDatagrams() && universes.isEmpty())
            sacn::parseUniverseDiscoveryPacket(sacnReceiver.receiveDatagram().data(), universes);
    }
    QCOMPARE(universes, discovered);
}

void EndToEndOutputsTest::aTakenEthernetPortSaysHowToGoOn_data()
{
    QTest::addColumn<QString>("firstListens");
    QTest::addColumn<bool>("loopbackFree");
    QTest::newRow("the other on every address") << "0.0.0.0" << false;
    QTest::newRow("the other on one address") << "10.1.0.1" << true;
}

// A second interface whose Ethernet port another holds says so, and offers what will run beside it: loopback only
// where the other leaves it free.
void EndToEndOutputsTest::aTakenEthernetPortSaysHowToGoOn()
{
    if (qEnvironmentVariableIsEmpty("ORVELAN_NETNS"))
        QSKIP("binds UDP 45818 on every address: this runs only inside the test's network namespace");
    QFETCH(QString, firstListens);
    QFETCH(bool, loopbackFree);
    QVERIFY(interface.start({"--no-usb", "--key-stretch", "1,8", "--state", stateFile, "--listen", firstListens}));
    VirtualInterfaceProcess second;
    QVERIFY(!second.start({"--no-usb", "--key-stretch", "1,8", "--state", scratch->filePath("second.state")}));
    second.process.waitForFinished(5000); // start() has seen it stop
    QCOMPARE(second.process.exitCode(), 1);
    const QString said = QString::fromLocal8Bit(second.process.readAllStandardError());
    QVERIFY2(said.contains(QLatin1String("cannot listen on UDP 0.0.0.0:45818: the port is taken")), qPrintable(said));
    QVERIFY2(said.contains(QLatin1String("--no-ethernet")), qPrintable(said));
    QCOMPARE(said.contains(QLatin1String("--listen 127.0.0.1")), loopbackFree);
    if (loopbackFree) {
        QVERIFY(second.start({"--no-usb", "--key-stretch", "1,8", "--state", scratch->filePath("second.state"),
                              "--listen", "127.0.0.1"}));
        QCOMPARE(second.stop(), 0);
    }
    QVERIFY(second.start({"--no-ethernet", "--key-stretch", "1,8", "--state", scratch->filePath("second.state")}));
}

void EndToEndOutputsTest::olaWithoutOladLeavesTheOtherOutputsGoing()
{
    ArtNetListener artNet;
    QVERIFY(artNet.bind());
    QVERIFY(interface.start(arguments({QStringLiteral("--ola"), QStringLiteral("1"), QStringLiteral("--artnet"),
                                       QStringLiteral("127.0.0.1:%1").arg(artNet.port())})));
    QTRY_VERIFY_WITH_TIMEOUT(interface.logged(QStringLiteral("olad is not running")), 3000);
    QVERIFY(artNet.waitForLevel(0, 0, 33, 2000));
    artNet.collect(2500);
    int told = 0;
    interface.readLines();
    for (const QString& line : qAsConst(interface.lines))
        told += line.contains(QLatin1String("olad"));
    QCOMPARE(told, 2); // the output named at start, and one line that olad is not there
}

namespace {

// A pcap file of IPv4 packets (link type 228): each payload as the interface sent it, in an IPv4 and UDP header of
// our own with the protocol's standard ports, so that Wireshark picks its dissector as it would on the wire.
QByteArray pcapOf(const QList<QPair<quint16, QByteArray>>& datagrams)
{
    QByteArray file;
    auto u32 = [&file](quint32 value) { file.append(reinterpret_cast<const char*>(&value), 4); };
    auto u16 = [&file](quint16 value) { file.append(reinterpret_cast<const char*>(&value), 2); };
    u32(0xa1b2c3d4);
    u16(2);
    u16(4);
    u32(0);
    u32(0);
    u32(65535);
    u32(228);
    quint32 second = 1700000000;
    for (const auto& datagram : datagrams) {
        QByteArray packet(28, '\0');
        // An IPv4 header's total length: a datagram here is far below 64 KiB.
        const int total = 28 + int(datagram.second.size());
        packet[0] = char(0x45);
        packet[2] = char(total >> 8);
        packet[3] = char(total & 0xff);
        packet[8] = char(64);
        packet[9] = char(17);
        packet.replace(12, 4, QByteArray::fromHex("0a000001"));
        packet.replace(16, 4, QByteArray::fromHex("0a000002"));
        quint32 sum = 0;
        for (int k = 0; k < 20; k += 2)
            sum += (quint8(packet.at(k)) << 8) | quint8(packet.at(k + 1));
        while (sum >> 16)
            sum = (sum & 0xffff) + (sum >> 16);
        packet[10] = char(~sum >> 8);
        packet[11] = char(~sum & 0xff);
        packet[20] = char(datagram.first >> 8);
        packet[21] = char(datagram.first & 0xff);
        packet[22] = char(datagram.first >> 8);
        packet[23] = char(datagram.first & 0xff);
        packet[24] = char((total - 20) >> 8);
        packet[25] = char((total - 20) & 0xff);
        packet.append(datagram.second);
        u32(second++);
        u32(0);
        u32(quint32(packet.size()));
        u32(quint32(packet.size()));
        file.append(packet);
    }
    return file;
}

} // namespace

// What the interface sends, as Wireshark's own dissectors read it: Art-Net (ArtDmx, ArtPollReply) and sACN, with no
// malformed packet and no expert warning or error.
void EndToEndOutputsTest::wiresharkDecodesEveryPacket()
{
    const QString tshark = QStandardPaths::findExecutable(QStringLiteral("tshark"));
    if (tshark.isEmpty())
        QSKIP("tshark (Wireshark) is not installed");
    if (qEnvironmentVariableIsEmpty("ORVELAN_NETNS"))
        QSKIP("ArtPoll is broadcast: this runs only inside the test's network namespace (in-network-namespace.sh)");
    QUdpSocket artNet;
    QVERIFY(artNet.bind(QHostAddress(QStringLiteral("10.1.0.2")), 0));
    QUdpSocket sacnReceiver;
    QVERIFY(sacnReceiver.bind(QHostAddress(QStringLiteral("127.0.0.1")), 0));
    QVERIFY(interface.start({QStringLiteral("--key-stretch"), QStringLiteral("1,8"), QStringLiteral("--state"), stateFile,
                             QStringLiteral("--listen"), QStringLiteral("10.1.0.1:45831"),
                             QStringLiteral("--artnet"), QStringLiteral("10.1.0.2:%1").arg(artNet.localPort()),
                             QStringLiteral("--sacn"), QStringLiteral("7,8"), QStringLiteral("--sacn-unicast"),
                             QStringLiteral("127.0.0.1:%1").arg(sacnReceiver.localPort())}));
    QList<QPair<quint16, QByteArray>> captured;
    const QByteArray poll("Art-Net\0\x00\x20\x00\x0e\x00\x00", 14);
    QElapsedTimer waited;
    waited.start();
    artNet.writeDatagram(poll, QHostAddress(QStringLiteral("10.1.0.255")), artnet::port);
    while (waited.elapsed() < 600) {
        artNet.waitForReadyRead(10);
        while (artNet.hasPendingDatagrams())
            captured.append({artnet::port, artNet.receiveDatagram().data()});
        while (sacnReceiver.hasPendingDatagrams())
            captured.append({sacn::port, sacnReceiver.receiveDatagram().data()});
    }
    QCOMPARE(interface.stop(), 0);
    sacnReceiver.waitForReadyRead(200);
    while (sacnReceiver.hasPendingDatagrams())
        captured.append({sacn::port, sacnReceiver.receiveDatagram().data()});
    QVERIFY(captured.size() > 20);
    bool pollReply = false;
    for (const auto& datagram : qAsConst(captured))
        pollReply = pollReply || datagram.second.size() == artnet::pollReplySize;
    QVERIFY(pollReply);
    // sACN universe discovery goes out at once (Wireshark 4.0 does not dissect it yet: it shows as data).
    QList<quint16> announced;
    for (const auto& datagram : qAsConst(captured)) {
        if (datagram.first == sacn::port && sacn::parseUniverseDiscoveryPacket(datagram.second, announced))
            break;
    }
    QCOMPARE(announced, (QList<quint16>{7, 8}));

    const QString capture = scratch->filePath(QStringLiteral("outputs.pcap"));
    QFile file(capture);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(pcapOf(captured));
    file.close();

    QProcess decode;
    // Wireshark finds sACN heuristically and reads its DMX layer only when asked to: both are off by default.
    const QStringList readCapture = {QStringLiteral("-r"), capture, QStringLiteral("--enable-heuristic"), QStringLiteral("acn"),
                                     QStringLiteral("-o"), QStringLiteral("acn.dmx_enable:TRUE")};
    decode.start(tshark, readCapture + QStringList{QStringLiteral("-T"), QStringLiteral("fields"), QStringLiteral("-e"),
                          QStringLiteral("frame.protocols"), QStringLiteral("-e"), QStringLiteral("artnet.header.opcode"),
                          QStringLiteral("-e"), QStringLiteral("artnet.poll_reply.ip_address"), QStringLiteral("-e"),
                          QStringLiteral("artnet.poll_reply.port_types_1"), QStringLiteral("-e"), QStringLiteral("acn.dmx.universe")});
    QVERIFY(decode.waitForFinished(30000));
    const QStringList lines = QString::fromUtf8(decode.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), captured.size());
    int artDmx = 0, artPollReplies = 0, sacnPackets = 0;
    for (const QString& line : lines) {
        QVERIFY2(!line.contains(QLatin1String("malformed")), qPrintable(line));
        artDmx += line.contains(QLatin1String("artnet")) && line.contains(QLatin1String("0x5000"));
        // The reply gives the interface's address on the poller's network, and its ports as inputs onto Art-Net.
        artPollReplies += line.contains(QLatin1String("artnet")) && line.contains(QLatin1String("0x2100\t10.1.0.1\t0x40\t"));
        sacnPackets += line.contains(QLatin1String("acn")) && (line.endsWith(QLatin1String("\t7")) || line.endsWith(QLatin1String("\t8")));
    }
    QVERIFY(artDmx > 5);
    QCOMPARE(artPollReplies, 1);
    QVERIFY2(sacnPackets > 5, qPrintable(lines.last()));

    QProcess expert;
    expert.start(tshark, readCapture + QStringList{QStringLiteral("-q"), QStringLiteral("-z"), QStringLiteral("expert,warn")});
    QVERIFY(expert.waitForFinished(30000));
    const QString report = QString::fromUtf8(expert.readAllStandardOutput());
    QVERIFY2(!report.contains(QLatin1String("Warns")) && !report.contains(QLatin1String("Errors")), qPrintable(report));
}

// Outputs that fail (no widget, no olad) take nothing with them: a key and a show written meanwhile survive restarts.
void EndToEndOutputsTest::failingOutputsLoseNothing()
{
    const QStringList failing = arguments({QStringLiteral("--usb-pro"), scratch->filePath(QStringLiteral("no-such-widget")),
                                           QStringLiteral("--ola"), QStringLiteral("5")});
    QVERIFY(interface.start(failing));
    QTRY_VERIFY_WITH_TIMEOUT(interface.logged(QStringLiteral("USB Pro widget")) && interface.logged(QStringLiteral("olad is not running")), 3000);
    auto socket = std::make_unique<QLocalSocket>();
    socket->connectToServer(scratch->filePath(QStringLiteral("orvelan/virtual-interface.socket")));
    QVERIFY(socket->waitForConnected(2000));
    protocol::Show show;
    show.device = {512, 0, 0, 1};
    show.scenes.resize(3);
    {
        DeviceClient host(std::make_unique<StreamLink>(std::move(socket)));
        QVERIFY(host.open({}));
        QVERIFY(host.writeShowImage(protocol::encodeShow(show)));
        QVERIFY(host.writeKey("kept-through-it-all"));
        QVERIFY(host.close());
    }
    for (int restart = 0; restart < 2; ++restart) {
        QCOMPARE(interface.stop(), 0);
        const auto memory = storedMemory(stateFile);
        QVERIFY(memory);
        QCOMPARE(memory->key, QByteArray("kept-through-it-all"));
        QCOMPARE(memory->showImage, protocol::encodeShow(show));
        QVERIFY(interface.start(failing));
    }
}

// A neighbour flooding the Ethernet side keeps the line's thread busy, never the rest of the interface: requests on
// the USB side are still answered, each within the client's own deadline.
void EndToEndOutputsTest::usbSideAnswersWhileEthernetIsFlooded()
{
    quint16 port = 0;
    {
        QUdpSocket probe;
        QVERIFY(probe.bind(QHostAddress(QHostAddress::LocalHost), 0));
        port = probe.localPort();
    }
    QVERIFY(interface.start({QStringLiteral("--listen"), QStringLiteral("127.0.0.1:%1").arg(port), QStringLiteral("--firmware"),
                             QStringLiteral("2.7.1.8"), QStringLiteral("--key-stretch"), QStringLiteral("1,8"),
                             QStringLiteral("--state"), stateFile}));
    std::atomic<bool> flooding{true};
    std::atomic<int> sent{0};
    std::thread flooder([&] {
        const int sender = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Well-formed requests that each cost the interface a decode and an answer.
        const QByteArray discover = protocol::encode(protocol::Discover, 0, 1);
        QElapsedTimer flooded;
        flooded.start();
        for (int k = 0; k < 2000000 && flooding.load() && flooded.elapsed() < 20000; ++k) {
            if (::sendto(sender, discover.constData(), size_t(discover.size()), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) > 0)
                ++sent;
        }
        ::close(sender);
    });
    QTRY_VERIFY(sent.load() > 10000);
    auto socket = std::make_unique<QLocalSocket>();
    socket->connectToServer(scratch->filePath(QStringLiteral("orvelan/virtual-interface.socket")));
    bool answered = socket->waitForConnected(2000);
    int reads = 0;
    if (answered) {
        DeviceClient host(std::make_unique<StreamLink>(std::move(socket)));
        answered = host.open({});
        for (; answered && reads < 20; ++reads) {
            lxFirmwareVersion version{};
            answered = host.readFirmware(version) && version.major == 2 && version.build == 8;
        }
        answered = answered && host.close();
    }
    flooding = false;
    flooder.join();
    QVERIFY(answered);
    QCOMPARE(reads, 20);
    QCOMPARE(interface.stop(), 0);
}

// A session's live output while a neighbour sends 6,000 Hellos a second from 20,000 senders nobody holds (their
// replies wait on an address resolution that never comes), as the bench's hello_flood rows measure it in a release
// build: at the Art-Net receiver the line keeps its pace and the host's own frames come through. The margins are
// wide, as this runs beside other work on a debug build; a collapse to a few frames a second, or the host's frames
// lost behind the flood's handshakes, fails it.
void EndToEndOutputsTest::liveOutputKeepsItsPaceThroughAHelloFlood()
{
    if (qEnvironmentVariableIsEmpty("ORVELAN_NETNS"))
        QSKIP("forged senders on the test's own network: this runs only inside its network namespace (in-network-namespace.sh)");
    if (!ForgedDatagrams().isOpen())
        QSKIP("no raw sockets here: forged source addresses cannot be made");
    const QHostAddress interfaceAddress(QStringLiteral("10.1.0.1"));
    const QHostAddress hostAddress(QStringLiteral("10.1.0.2"));
    constexpr quint16 interfacePort = 45831;
    QUdpSocket receiver;
    QVERIFY(receiver.bind(hostAddress, 0));
    const QString counters = scratch->filePath(QStringLiteral("counters"));
    QVERIFY(interface.start({QStringLiteral("--key-stretch"), QStringLiteral("1,8"), QStringLiteral("--state"), stateFile,
                             QStringLiteral("--listen"), QStringLiteral("10.1.0.1:%1").arg(interfacePort),
                             QStringLiteral("--artnet"), QStringLiteral("10.1.0.2:%1").arg(receiver.localPort()),
                             QStringLiteral("--counters"), counters}));

    // The host streams frames numbered in channels 1 and 2, 40 a second on an absolute schedule, from a thread of its
    // own, until told to stop (a minute at most).
    std::atomic<int> opened{0}; // 1 opened, -1 failed
    std::atomic<bool> streaming{true};
    std::atomic<int> lastNumberSent{0};
    std::thread host([&] {
        auto socket = std::make_shared<QUdpSocket>();
        DeviceClient client(std::make_unique<UdpLink>(socket, interfaceAddress, interfacePort));
        if (!socket->bind(hostAddress, 0) || !client.open({})) {
            opened = -1;
            return;
        }
        opened = 1;
        unsigned char levels[lxUniverseSize] = {};
        QElapsedTimer clock;
        clock.start();
        for (int number = 1; streaming && number < 2400; ++number) {
            while (streaming && clock.elapsed() < qint64(number) * 25)
                QThread::usleep(1000);
            levels[0] = quint8(number >> 8);
            levels[1] = quint8(number & 0xff);
            client.writeDmxUniverse(0, levels);
            lastNumberSent = number;
        }
        client.close();
    });
    const auto stopHost = [&] {
        streaming = false;
        host.join();
    };
    QTRY_VERIFY_WITH_TIMEOUT(opened != 0, 5000);
    if (opened < 0) {
        stopHost();
        QFAIL("the host could not open the interface");
    }

    constexpr int floodMs = 4000;
    HelloFlood flood(0x0a010064u, interfaceAddress, interfacePort, 6000, 20000);
    QElapsedTimer watched;
    watched.start();
    const int firstNumber = lastNumberSent + 1;
    QList<qint64> framesAtMs;
    QSet<int> hostNumbersSeen;
    while (watched.elapsed() < floodMs) {
        receiver.waitForReadyRead(5);
        while (receiver.hasPendingDatagrams()) {
            const QByteArray packet = receiver.receiveDatagram().data();
            quint16 portAddress = 0;
            QByteArray levels;
            if (!artnet::parseDmx(packet, portAddress, levels) || portAddress != 0 || levels.size() < 2)
                continue;
            framesAtMs.append(watched.elapsed());
            hostNumbersSeen.insert((quint8(levels.at(0)) << 8) | quint8(levels.at(1)));
        }
    }
    const int lastNumber = lastNumberSent;
    flood.finish();
    stopHost();
    QCOMPARE(interface.stop(), 0);

    qint64 longestGapMs = framesAtMs.isEmpty() ? floodMs : framesAtMs.first();
    for (int k = 1; k < framesAtMs.size(); ++k)
        longestGapMs = qMax(longestGapMs, framesAtMs.at(k) - framesAtMs.at(k - 1));
    int hostFramesSeen = 0;
    for (int number = firstNumber; number < lastNumber; ++number)
        hostFramesSeen += hostNumbersSeen.contains(number);
    QFile written(counters);
    QVERIFY(written.open(QIODevice::ReadOnly));
    const QByteArray text = written.readAll();
    const auto counter = [&text](const QByteArray& name) {
        const auto at = text.indexOf('\n' + name + ' ');
        const auto from = at + name.size() + 2;
        return at < 0 ? qint64(-1) : text.mid(from, text.indexOf('\n', from) - from).toLongLong();
    };
    const qint64 dropped = counter("strangers_dropped");
    // A host late by a busy machine catches up with two frames in one period: the line takes the newer, and says so.
    const qint64 merged = counter("live_frames_merged");
    qInfo("%d Hellos in %d ms (%.0f a second), %lld dropped unread: %d ArtDmx frames at the receiver, the longest gap "
          "%lld ms; %d of the host's %d frames seen, %lld merged", flood.sentSoFar(), floodMs, flood.perSecond(),
          static_cast<long long>(dropped), int(framesAtMs.size()), static_cast<long long>(longestGapMs), hostFramesSeen,
          lastNumber - firstNumber, static_cast<long long>(merged));
    // The flood was one, or this proves nothing.
    QVERIFY2(flood.perSecond() > 4000, qPrintable(QString::number(flood.perSecond())));
    // The line at 40 a second: 160 frames in the 4 s, of which this asks for three quarters, and no stall of half a
    // second. Handshake work that took the line's thread (2 ms a Hello, tried) leaves it 38 frames and 12 of the host's.
    QVERIFY2(framesAtMs.size() >= 120, qPrintable(QString::number(framesAtMs.size())));
    QVERIFY2(longestGapMs <= 500, qPrintable(QString::number(longestGapMs)));
    // The host's frames (a new one every period) at the receiver, or merged into the next: nearly all of them.
    QVERIFY(lastNumber - firstNumber >= 100);
    QVERIFY(merged >= 0);
    QVERIFY2(hostFramesSeen + merged >= (lastNumber - firstNumber) * 9 / 10, qPrintable(QString::number(hostFramesSeen)));
    // Most of the flood was dropped unread, beyond the strangers' share.
    QVERIFY2(dropped > flood.sentSoFar() / 2, qPrintable(QString::number(dropped)));
}

QTEST_MAIN(EndToEndOutputsTest)
#include "tst_e2e_outputs.moc"
