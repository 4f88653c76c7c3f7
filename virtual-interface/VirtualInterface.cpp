// Wires the device core to its links, its memory file and what people see of it.
#include "VirtualInterface.h"

#include "ArtNet.h"
#include "StateFile.h"
#include "client/UsbEndpoints.h"
#include "device/DeviceServer.h"
#include "protocol/Protocol.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QHostInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTextStream>
#include <QTimer>
#include <QUdpSocket>

namespace orvelan {

namespace {

constexpr int viewRefreshMs = 250;
constexpr int liveTimeoutMs = 2000;
constexpr int channelsShown = 16;
constexpr int barWidth = 32;
constexpr int recentEventsShown = 6;

QString firmwareText(const lxFirmwareVersion& version)
{
    return QStringLiteral("%1.%2.%3.%4").arg(version.major).arg(version.minor).arg(version.revision).arg(version.build);
}

DeviceIdentity identityFrom(const Options& options)
{
    DeviceIdentity identity;
    identity.firmware = options.firmware;
    identity.universes = options.universes;
    identity.serial = quint32(QCoreApplication::applicationPid());
    return identity;
}

} // namespace

VirtualInterface::VirtualInterface(const Options& chosen, QTextStream& stream, bool isTerminal)
    : options(chosen)
    , out(stream)
    , terminal(isTerminal)
    , core(identityFrom(chosen))
{
}

VirtualInterface::~VirtualInterface()
{
    if (server)
        log(QStringLiteral("stopped; %1 datagrams dropped by fault injection, %2 malformed")
                .arg(server->datagramsDropped()).arg(server->malformedInput()));
}

QString VirtualInterface::socketPath() const
{
    return server ? server->localPath() : QString();
}

bool VirtualInterface::start(QString& error)
{
    const StateLoad state = loadState(options.stateFile);
    if (state.outcome == StateLoad::Damaged) {
        log(QStringLiteral("warning: the state file %1 is damaged (%2); starting in factory state%3")
                .arg(options.stateFile, state.problem,
                     state.keptAs.isEmpty() ? QString() : QStringLiteral(", the damaged file is kept as ") + state.keptAs));
    }
    core = DeviceCore(identityFrom(options), state.memory);
    core.onEvent = [this](const DeviceEvent& event) { describe(event); };
    // Every change is written at once, as an interface writes its flash.
    core.onMemoryChanged = [this](const DeviceMemory& memory) {
        QString saveError;
        if (!saveState(options.stateFile, memory, &saveError))
            log(QStringLiteral("error: cannot save the state to %1: %2").arg(options.stateFile, saveError));
    };
    core.onLiveFrame = [this](int universe) {
        sinceLastFrame.start();
        if (!receivingLive) {
            receivingLive = true;
            log(QStringLiteral("live output from the host"));
        }
        sendArtNet(universe);
    };

    server = std::make_unique<DeviceServer>(core);
    server->setDropPercent(options.dropPercent);
    if (options.usb) {
        const QString directory = virtualInterfaceDirectory(true);
        if (directory.isEmpty()) {
            error = QStringLiteral("no private runtime directory for the USB socket");
            return false;
        }
        const QString path = directory + QStringLiteral("/virtual-interface.socket");
        if (QFileInfo::exists(path)) {
            QLocalSocket probe;
            probe.connectToServer(path);
            if (probe.waitForConnected(200)) {
                error = QStringLiteral("another virtual interface is running at %1").arg(path);
                return false;
            }
            QLocalServer::removeServer(path);
            log(QStringLiteral("replaced a stale socket left at %1").arg(path));
        }
        if (!server->listenLocal(path)) {
            error = QStringLiteral("cannot listen at %1").arg(path);
            return false;
        }
    }
    if (options.ethernet && !server->listenUdp(options.listenAddress, options.listenPort)) {
        error = QStringLiteral("cannot listen on UDP %1:%2").arg(options.listenAddress.toString()).arg(options.listenPort);
        return false;
    }
    if (!options.artNetHost.isEmpty()) {
        const QHostInfo host = QHostInfo::fromName(options.artNetHost);
        for (const QHostAddress& address : host.addresses()) {
            if (address.protocol() == QAbstractSocket::IPv4Protocol) {
                artNetAddress = address;
                break;
            }
        }
        if (artNetAddress.isNull()) {
            error = QStringLiteral("cannot resolve the Art-Net host %1").arg(options.artNetHost);
            return false;
        }
        artNetSocket = new QUdpSocket(this);
    }

    log(QStringLiteral("Orvelan virtual interface, firmware %1, %2 universe%3, state in %4")
            .arg(firmwareText(options.firmware)).arg(options.universes).arg(options.universes > 1 ? "s" : "")
            .arg(options.stateFile));
    if (options.usb)
        log(QStringLiteral("USB side: %1").arg(server->localPath()));
    if (options.ethernet)
        log(QStringLiteral("Ethernet side: UDP %1:%2").arg(options.listenAddress.toString()).arg(server->udpPort()));
    if (artNetSocket)
        log(QStringLiteral("Art-Net output to %1:%2").arg(artNetAddress.toString()).arg(options.artNetPort));
    log(QStringLiteral("ready"));

    auto* activity = new QTimer(this);
    connect(activity, &QTimer::timeout, this, &VirtualInterface::CheckLiveActivity);
    activity->start(viewRefreshMs);
    rateClock.start();
    if (terminal) {
        viewTimer = new QTimer(this);
        connect(viewTimer, &QTimer::timeout, this, &VirtualInterface::Redraw);
        viewTimer->start(viewRefreshMs);
        Redraw();
    }
    return true;
}

void VirtualInterface::log(const QString& line)
{
    const QString stamped = QDateTime::currentDateTime().toString(Qt::ISODate) + QLatin1Char(' ') + line;
    if (terminal) {
        recentEvents.append(stamped);
        while (recentEvents.size() > recentEventsShown)
            recentEvents.removeFirst();
    } else {
        out << stamped << '\n';
        out.flush();
    }
}

// The key and key proofs are never part of a line.
void VirtualInterface::describe(const DeviceEvent& event)
{
    static const char* const texts[] = {
        "session opened", "session refused", "session closed", "key read", "key written",
        "DMX timings read", "DMX timings written", "show upload started", "show stored", "show rejected",
        "request refused"};
    QString line = QStringLiteral("%1 (peer %2)").arg(QLatin1String(texts[event.kind])).arg(event.peer);
    if (!event.detail.isEmpty())
        line += QStringLiteral(": ") + event.detail;
    if (event.kind == DeviceEvent::DmxConfigWritten) {
        const lxDmxConfig& config = core.memory().dmxConfig;
        line += QStringLiteral(": break %1, MaB %2, period %3, delay %4")
                    .arg(config.breakTime).arg(config.mabTime).arg(config.period).arg(config.delay);
    }
    log(line);
}

void VirtualInterface::sendArtNet(int universe)
{
    if (!artNetSocket)
        return;
    artNetSequence = artnet::nextSequence(artNetSequence);
    const auto& levels = core.liveUniverse(universe);
    const QByteArray packet = artnet::dmxPacket(artNetSequence, quint16(universe),
                                                QByteArray(reinterpret_cast<const char*>(levels.data()), int(levels.size())));
    artNetSocket->writeDatagram(packet, artNetAddress, options.artNetPort);
}

void VirtualInterface::CheckLiveActivity()
{
    if (rateClock.elapsed() >= 1000) {
        framesPerSecond = double(core.liveFramesAccepted() - framesAtLastCount) * 1000.0 / double(rateClock.elapsed());
        framesAtLastCount = core.liveFramesAccepted();
        rateClock.restart();
    }
    if (receivingLive && sinceLastFrame.isValid() && sinceLastFrame.elapsed() > liveTimeoutMs) {
        receivingLive = false;
        log(QStringLiteral("live output stopped"));
    }
}

void VirtualInterface::Redraw()
{
    drawView();
}

void VirtualInterface::drawView()
{
    // Cursor home, then each line cleared to its end: no flicker from clearing the whole screen.
    const QString clearLine = QStringLiteral("\x1b[K\n");
    out << "\x1b[H";
    out << QStringLiteral("Orvelan virtual interface  firmware %1  %2 universe(s)").arg(firmwareText(options.firmware)).arg(options.universes) << clearLine;
    out << QStringLiteral("session: %1   live: %2   %3 fps")
               .arg(core.sessionOpen() ? QStringLiteral("open") : QStringLiteral("none"),
                    receivingLive ? QStringLiteral("receiving") : QStringLiteral("idle"))
               .arg(framesPerSecond, 0, 'f', 1)
        << clearLine << clearLine;
    const auto& levels = core.liveUniverse(0);
    for (int channel = 0; channel < channelsShown; ++channel) {
        const int level = levels[size_t(channel)];
        const int filled = (level * barWidth + 127) / 255;
        out << QStringLiteral("%1 ").arg(channel + 1, 3) << QString(filled, QChar(0x2588)) << QString(barWidth - filled, QChar(0x00b7))
            << QStringLiteral(" %1").arg(level, 3) << clearLine;
    }
    out << clearLine;
    for (const QString& event : qAsConst(recentEvents))
        out << event << clearLine;
    out << "\x1b[J";
    out.flush();
}

} // namespace orvelan
