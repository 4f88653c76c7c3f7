// Wires the device core to its links, its memory file and what people see of it.
#include "VirtualInterface.h"

#include "ArtNet.h"
#include "protocol/Records.h"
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
#include <QNetworkDatagram>
#include <QTextStream>
#include <QSocketNotifier>
#include <QTimer>
#include <QUdpSocket>

#include <algorithm>
#include <termios.h>
#include <unistd.h>

namespace orvelan {

namespace {

constexpr int viewRefreshMs = 250;
constexpr int channelsShown = 16;
constexpr int barWidth = 32;
constexpr int recentEventsShown = 6;
constexpr int outputPeriodMs = 40;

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
{
}

VirtualInterface::~VirtualInterface()
{
    if (terminalChanged)
        ::tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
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
    clock.start();
    core.onEvent = [this](const DeviceEvent& event) {
        describe(event);
        if (event.kind == DeviceEvent::SessionClosed)
            player.sessionEnded(now());
        else if (event.kind == DeviceEvent::ShowStored)
            loadShow(core.memory().showImage);
    };
    // Every change is written at once, as an interface writes its flash.
    core.onMemoryChanged = [this](const DeviceMemory& memory) {
        QString saveError;
        if (!saveState(options.stateFile, memory, &saveError))
            log(QStringLiteral("error: cannot save the state to %1: %2").arg(options.stateFile, saveError));
    };
    // The player decides when the host's output takes over and when it has gone quiet; Play() logs both.
    core.onLiveFrame = [this](int universe) {
        player.liveFrame(now());
        sendArtNet(universe, core.liveUniverse(universe));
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
    if (options.dmxInPortAddress >= 0) {
        dmxInSocket = new QUdpSocket(this);
        if (!dmxInSocket->bind(options.dmxInAddress, options.dmxInPort)) {
            error = QStringLiteral("cannot receive Art-Net input on %1:%2").arg(options.dmxInAddress.toString()).arg(options.dmxInPort);
            return false;
        }
        connect(dmxInSocket, &QUdpSocket::readyRead, this, &VirtualInterface::ReadDmxInput);
        log(QStringLiteral("DMX input: Art-Net port-address %1 on %2:%3").arg(options.dmxInPortAddress).arg(options.dmxInAddress.toString()).arg(options.dmxInPort));
    }
    loadShow(core.memory().showImage);
    for (const QString& trigger : qAsConst(options.triggers))
        command(trigger);
    if (terminal && ::isatty(STDIN_FILENO) == 1 && ::tcgetattr(STDIN_FILENO, &savedTerminal) == 0) {
        // Keys come one by one and are drawn in the view's prompt, so redraws never wipe what is being typed.
        termios keys = savedTerminal;
        keys.c_lflag &= tcflag_t(~(ICANON | ECHO));
        keys.c_cc[VMIN] = 1;
        keys.c_cc[VTIME] = 0;
        terminalChanged = ::tcsetattr(STDIN_FILENO, TCSANOW, &keys) == 0;
    }
    commands = new QSocketNotifier(0, QSocketNotifier::Read, this);
    connect(commands, &QSocketNotifier::activated, this, &VirtualInterface::ReadCommand);
    auto* output = new QTimer(this);
    connect(output, &QTimer::timeout, this, &VirtualInterface::Play);
    output->start(outputPeriodMs);
    log(QStringLiteral("ready"));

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

void VirtualInterface::sendArtNet(int universe, const std::array<quint8, protocol::universeSize>& levels)
{
    if (!artNetSocket)
        return;
    artNetSequence = artnet::nextSequence(artNetSequence);
    const QByteArray packet = artnet::dmxPacket(artNetSequence, quint16(universe),
                                                QByteArray(reinterpret_cast<const char*>(levels.data()), int(levels.size())));
    artNetSocket->writeDatagram(packet, artNetAddress, options.artNetPort);
}

void VirtualInterface::loadShow(const QByteArray& image)
{
    protocol::Show show;
    if (!image.isEmpty() && protocol::decodeShow(image, show) != protocol::ShowCheck::Ok) {
        log(QStringLiteral("error: the stored show does not check; nothing plays"));
        show = protocol::Show();
    }
    player.setShow(show, now());
}

QString VirtualInterface::playbackState() const
{
    switch (player.mode()) {
    case ShowPlayer::Mode::Live:
        return QStringLiteral("live from the host");
    case ShowPlayer::Mode::Playing:
        return QStringLiteral("playing scene %1").arg(player.scene());
    case ShowPlayer::Mode::Idle:
        break;
    }
    return QStringLiteral("idle, all zero");
}

// Stand-alone output at the interface's own rate, whenever no host drives it.
void VirtualInterface::Play()
{
    if (rateClock.elapsed() >= 1000) {
        framesPerSecond = double(core.liveFramesAccepted() - framesAtLastCount) * 1000.0 / double(rateClock.elapsed());
        framesAtLastCount = core.liveFramesAccepted();
        rateClock.restart();
    }
    player.update(now());
    const QString state = playbackState();
    if (state != lastPlaybackState) {
        lastPlaybackState = state;
        log(QStringLiteral("output: ") + state);
    }
    if (player.mode() == ShowPlayer::Mode::Live)
        return;
    sendArtNet(0, player.output(0));
    if (options.universes == 2 && player.show().device.ioConfig == 1)
        sendArtNet(1, player.output(1));
}

void VirtualInterface::command(const QString& text)
{
    char kind = 0;
    int number = 0;
    if (!parseTriggerCommand(text, kind, number)) {
        log(QStringLiteral("unknown command \"%1\": b3 (button 3), c12 (contact 12), r1 (remote 1) or stop").arg(text.trimmed()));
        return;
    }
    if (kind == 's') {
        player.stop(now());
        log(QStringLiteral("stop: all zero"));
        return;
    }
    const ShowPlayer::Trigger trigger = kind == 'b' ? ShowPlayer::Trigger::Button
        : kind == 'c' ? ShowPlayer::Trigger::Contact : ShowPlayer::Trigger::Remote;
    const QString name = kind == 'b' ? QStringLiteral("button") : kind == 'c' ? QStringLiteral("contact") : QStringLiteral("remote");
    if (player.trigger(trigger, number, now()))
        log(QStringLiteral("%1 %2: scene %3 plays").arg(name).arg(number).arg(player.scene()));
    else
        log(QStringLiteral("%1 %2: %3").arg(name).arg(number).arg(player.mode() == ShowPlayer::Mode::Live
            ? QStringLiteral("ignored while a host drives the output") : QStringLiteral("no scene answers it")));
}

void VirtualInterface::ReadCommand()
{
    char buffer[256];
    const ssize_t got = ::read(0, buffer, sizeof buffer);
    if (got <= 0) {
        // End of input: no more commands, but keep running.
        commands->setEnabled(false);
        return;
    }
    for (ssize_t i = 0; i < got; ++i) {
        const char key = buffer[i];
        if (key == '\r')
            pendingCommand.append('\n');
        else if ((key == 0x7f || key == 0x08) && !pendingCommand.isEmpty() && !pendingCommand.endsWith('\n'))
            pendingCommand.chop(1);
        else if (key == '\n' || (key >= 0x20 && key < 0x7f))
            pendingCommand.append(key);
    }
    if (pendingCommand.size() > 4096)
        pendingCommand.clear();
    int newline;
    while ((newline = pendingCommand.indexOf('\n')) >= 0) {
        const QString line = QString::fromLocal8Bit(pendingCommand.left(newline)).trimmed();
        pendingCommand.remove(0, newline + 1);
        if (!line.isEmpty())
            command(line);
    }
    if (viewTimer)
        drawView();
}

void VirtualInterface::ReadDmxInput()
{
    while (dmxInSocket->hasPendingDatagrams()) {
        const QByteArray packet = dmxInSocket->receiveDatagram(2048).data();
        quint16 portAddress = 0;
        QByteArray levels;
        if (!artnet::parseDmx(packet, portAddress, levels) || portAddress != options.dmxInPortAddress)
            continue;
        ShowPlayer::Universe input{};
        std::copy_n(levels.constData(), levels.size(), reinterpret_cast<char*>(input.data()));
        if (player.dmxInput(input, now()))
            log(QStringLiteral("DMX input: scene %1 plays").arg(player.scene()));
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
    out << QStringLiteral("session: %1   %2 live fps   output: %3%4")
               .arg(core.sessionOpen() ? QStringLiteral("open") : QStringLiteral("none"))
               .arg(framesPerSecond, 0, 'f', 1)
               .arg(playbackState(), player.mode() == ShowPlayer::Mode::Playing ? QStringLiteral(", step %1").arg(player.step()) : QString())
        << clearLine;
    out << QStringLiteral("commands: b<n> button, c<n> contact, r<n> remote, stop") << clearLine << clearLine;
    const auto& levels = player.mode() == ShowPlayer::Mode::Live ? core.liveUniverse(0) : player.output(0);
    for (int channel = 0; channel < channelsShown; ++channel) {
        const int level = levels[size_t(channel)];
        const int filled = (level * barWidth + 127) / 255;
        out << QStringLiteral("%1 ").arg(channel + 1, 3) << QString(filled, QChar(0x2588)) << QString(barWidth - filled, QChar(0x00b7))
            << QStringLiteral(" %1").arg(level, 3) << clearLine;
    }
    out << clearLine;
    for (const QString& event : qAsConst(recentEvents))
        out << event << clearLine;
    out << "> " << QString::fromLocal8Bit(pendingCommand) << "\x1b[J";
    out.flush();
}

} // namespace orvelan
