// Wires the device core to its links, its memory file, its player and what people see of it.
#include "VirtualInterface.h"

#include "outputs/ArtNetIo.h"
#include "LineThread.h"
#include "LockedApplication.h"
#include "outputs/OlaOutput.h"
#include "outputs/SacnOutput.h"
#include "outputs/UsbProOutput.h"
#include "StateFile.h"
#include "TerminalView.h"
#include "core/DeviceServer.h"
#include "protocol/Protocol.h"
#include "protocol/Records.h"
#include "protocol/SocketDirectory.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QHostInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSaveFile>
#include <QTextStream>
#include <QTimer>
#include <QUuid>

#include <algorithm>

namespace orvelan {

namespace {

constexpr int viewRefreshMs = 250;
constexpr int recentEventsShown = 6;
constexpr int staleSocketProbeMs = 200;
constexpr int sessionsCounted = 32;
// A host is read at slots while each universe's frames come at most HostPace::framesPerPeriod to a line period; at
// more than that many in all at one slot, it is read as it comes again, well before the kernel's buffer fills.
constexpr int maxLiveFramesPerSlot = 2 * HostPace::framesPerPeriod;

QString firmwareText(const lxFirmwareVersion& version)
{
    return QString::fromStdString(firmwareVersionText(version));
}

QHostAddress firstIPv4(const QString& host)
{
    for (const QHostAddress& address : QHostInfo::fromName(host).addresses()) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol)
            return address;
    }
    return {};
}

DeviceIdentity identityFrom(const Options& options)
{
    DeviceIdentity identity;
    identity.firmware = options.firmware;
    identity.universes = options.universes;
    identity.serial = quint32(QCoreApplication::applicationPid());
    identity.stretch = options.keyStretch;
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
    // Before anything it shares goes. Stopped, then let go: it reads the pointer until it stops. (Destroyed after the
    // event loop, never while an event holds the lock the thread needs to finish.)
    if (line)
        line->stop();
    line.reset();
    // Then the terminal gets its settings back, before anything else goes.
    delete commands;
    writeCounters();
    if (server)
        log(QStringLiteral("stopped; %1 datagrams dropped by fault injection, %2 malformed")
                .arg(server->datagramsDropped()).arg(server->malformedInput()));
}

QString VirtualInterface::displayName() const
{
    return options.name.isEmpty() ? QStringLiteral("Orvelan virtual interface") : QStringLiteral("Orvelan virtual interface %1").arg(options.name);
}

QString VirtualInterface::socketPath() const
{
    return server ? server->localPath() : QString();
}

bool VirtualInterface::start(QString& error)
{
    const StateLoad state = loadState(options.stateFile);
    if (state.outcome == StateLoad::Unreadable) {
        error = QStringLiteral("cannot read the state file %1 (%2); it is left as it is").arg(options.stateFile, state.problem);
        return false;
    }
    if (state.outcome == StateLoad::Damaged) {
        log(QStringLiteral("warning: the state file %1 is damaged (%2); starting in factory state%3")
                .arg(options.stateFile, state.problem,
                     state.keptAs.isEmpty() ? QString() : QStringLiteral(", the damaged file is kept as ") + state.keptAs));
    }
    DeviceMemory memory = state.memory;
    // An sACN source keeps one component identifier for life: made once, kept with the rest.
    if (memory.componentId.isEmpty() && options.sacnUniverses[0] > 0)
        memory.componentId = QUuid::createUuid().toRfc4122();
    core = std::make_unique<DeviceCore>(identityFrom(options), memory);
    // A key stretched only now, or a new identifier, is kept at once, so that the next start finds it.
    if (core->memory().stretchedKey != state.memory.stretchedKey || core->memory().componentId != state.memory.componentId) {
        QString saveError;
        if (!saveState(options.stateFile, core->memory(), &saveError))
            log(QStringLiteral("warning: cannot save the state to %1: %2").arg(options.stateFile, saveError));
    }
    clock.start();
    core->onEvent = [this](const DeviceEvent& event) { describe(event); };
    core->onSessionEnded = [this] {
        player.sessionEnded(now());
        schedule.hostGone();
        for (HostPace& pace : hostPace)
            pace.forget();
        const quint64 frames = core->liveFramesAccepted() - framesAtSessionStart;
        log(QStringLiteral("the session's host sent %1 live frames").arg(frames));
        endedSessions.append({++sessionsEnded, frames});
        while (endedSessions.size() > sessionsCounted)
            endedSessions.removeFirst();
        writeCounters();
    };
    core->onShowStored = [this](const protocol::Show& show) { player.setShow(show, now()); };
    // Every change is written before it is answered, as an interface writes its flash; one that cannot be written
    // is refused and the interface keeps what it had.
    core->saveMemory = [this](const DeviceMemory& memory) {
        QString saveError;
        if (saveState(options.stateFile, memory, &saveError))
            return true;
        log(QStringLiteral("error: cannot save the state to %1: %2; the change is refused").arg(options.stateFile, saveError));
        return false;
    };
    // A host's frame goes out as it arrives, but never sooner than one line period after the previous output: a
    // faster host's frames wait for that moment, each replacing the one before.
    core->onLiveFrame = [this](int universe) {
        player.liveFrame(universe, core->liveUniverse(universe), now());
        const qint64 arrivedUs = nowUs();
        HostPace& pace = hostPace[size_t(universe == 1)];
        pace.frame(arrivedUs);
        const bool slowEnoughForSlots = pace.slowEnough(linePeriodUs());
        if (drainingAtSlot) {
            ++liveFramesAtSlot;
            return;
        }
        if (schedule.hostFrame(arrivedUs)) {
            refresh();
        } else if (!readingAtSlots && slowEnoughForSlots) {
            readingAtSlots = true;
            server->setDatagramsPaused(true);
        }
        armRefresh();
    };

    networks = systemLocalNetworks();
    server = std::make_unique<DeviceServer>(*core);
    server->setDropPercent(options.dropPercent);
    server->onNotice = [this](const QString& line) { log(line); };
    if (options.usb && !listenOnUsbSide(error))
        return false;
    if (options.ethernet && !server->listenUdp(options.listenAddress, options.listenPort)) {
        error = QStringLiteral("cannot listen on UDP %1:%2").arg(options.listenAddress.toString()).arg(options.listenPort);
        return false;
    }
    // On one address, discovery sent to that network's broadcast address must still reach it; the wildcard hears it.
    if (options.ethernet && options.listenAddress != QHostAddress(QHostAddress::AnyIPv4)) {
        for (const QHostAddress& broadcast : broadcastAddresses(options.listenAddress, networks)) {
            if (!server->listenUdpBroadcast(broadcast))
                log(QStringLiteral("warning: cannot hear broadcasts to %1; only discovery sent to %2 finds it")
                        .arg(broadcast.toString(), options.listenAddress.toString()));
        }
    }
    if (!startArtNet(error) || !startOutputs(error))
        return false;

    log(QStringLiteral("%1, firmware %2, %3 universe%4, state in %5").arg(displayName())
            .arg(firmwareText(options.firmware)).arg(options.universes).arg(options.universes > 1 ? "s" : "")
            .arg(options.stateFile));
    if (options.usb)
        log(QStringLiteral("USB side: %1").arg(server->localPath()));
    if (options.ethernet)
        log(QStringLiteral("Ethernet side: UDP %1:%2").arg(options.listenAddress.toString()).arg(server->udpPort()));
    for (DmxOutput* output : qAsConst(outputs))
        log(QStringLiteral("output: %1").arg(output->destination()));
    if (options.hostTimeoutSeconds > 0 && options.ethernet)
        log(QStringLiteral("an Ethernet host silent for %1 s gives the output back to the show").arg(options.hostTimeoutSeconds));
    if (dmxIn)
        log(QStringLiteral("DMX input: Art-Net port-address %1 on %2:%3").arg(options.dmxInPortAddress).arg(options.dmxInAddress.toString()).arg(options.dmxInPort));

    warnOfAnEmptyKey();
    loadShow(core->memory().showImage);
    for (const QString& trigger : qAsConst(options.triggers))
        command(trigger);
    commands = new CommandInput(terminal, [this](const QString& line) { command(line); }, this);
    if (terminal)
        commands->onInput = [this] { redraw(); };
    rateClock.start();
    if (terminal) {
        viewTimer = new QTimer(this);
        connect(viewTimer, &QTimer::timeout, this, &VirtualInterface::redraw);
        viewTimer->start(viewRefreshMs);
        redraw();
    }
    // Last: a line thread shares everything above from its start.
    if (!startLine()) {
        error = QStringLiteral("cannot start the line's thread");
        return false;
    }
    std::unique_lock<std::recursive_mutex> held = stateLock ? std::unique_lock<std::recursive_mutex>(*stateLock)
                                                            : std::unique_lock<std::recursive_mutex>();
    log(QStringLiteral("ready"));
    return true;
}

// A thread of its own when the host's datagrams and every output can be handled outside the event loop, and the
// event loop takes the interface's lock for each event (LockedApplication).
bool VirtualInterface::lineCanRunOnItsOwn() const
{
    if (!options.ethernet || !stateLock)
        return false;
    for (const DmxOutput* output : outputs) {
        if (!output->sendsFromAnyThread())
            return false;
    }
    return true;
}

bool VirtualInterface::startLine()
{
    auto* application = qobject_cast<LockedApplication*>(QCoreApplication::instance());
    if (application)
        stateLock = &application->stateLock();
    schedule.start(nowUs(), linePeriodUs());
    if (lineCanRunOnItsOwn()) {
        LineThread::Work work;
        work.dueUs = [this] { return nextWakeUs(); };
        work.watchDatagrams = [this] { return !server->datagramsPaused(); };
        work.readDatagrams = [this](int descriptor) { server->readDatagrams(descriptor); };
        work.refresh = [this] { refreshOnSchedule(); };
        work.nowUs = [this] { return nowUs(); };
        server->stopWatchingDatagrams();
        line = std::make_unique<LineThread>(*stateLock, server->datagramDescriptors(), std::move(work));
        return line->start();
    }
    refreshTimer = new QTimer(this);
    refreshTimer->setSingleShot(true);
    refreshTimer->setTimerType(Qt::PreciseTimer);
    connect(refreshTimer, &QTimer::timeout, this, &VirtualInterface::refreshOnSchedule);
    armRefresh();
    return true;
}

// A socket file with nobody behind it is left by a crash and replaced; one that answers belongs to a running interface.
bool VirtualInterface::listenOnUsbSide(QString& error)
{
    const QString directory = protocol::interfaceSocketDirectory(true);
    if (directory.isEmpty()) {
        error = QStringLiteral("no private runtime directory for the USB socket");
        return false;
    }
    const QString path = directory + QLatin1Char('/') + protocol::virtualInterfaceSocketName(options.name);
    if (QFileInfo::exists(path)) {
        QLocalSocket probe;
        probe.connectToServer(path);
        if (probe.waitForConnected(staleSocketProbeMs)) {
            error = QStringLiteral("another virtual interface is running at %1; give this one a --name of its own").arg(path);
            return false;
        }
        QLocalServer::removeServer(path);
        log(QStringLiteral("replaced a stale socket left at %1").arg(path));
    }
    if (!server->listenLocal(path)) {
        error = QStringLiteral("cannot listen at %1").arg(path);
        return false;
    }
    return true;
}

bool VirtualInterface::startArtNet(QString& error)
{
    if (!options.artNetHost.isEmpty()) {
        const QHostAddress target = firstIPv4(options.artNetHost);
        if (target.isNull()) {
            error = QStringLiteral("cannot resolve the Art-Net host %1").arg(options.artNetHost);
            return false;
        }
        artnet::NodeInfo node;
        node.firmwareMajor = options.firmware.major;
        node.firmwareMinor = options.firmware.minor;
        node.shortName = options.name.isEmpty() ? QStringLiteral("Orvelan VI") : QStringLiteral("Orvelan ") + options.name;
        node.longName = QStringLiteral("%1, firmware %2").arg(displayName(), firmwareText(options.firmware));
        node.report = QStringLiteral("#0001 [0000] running");
        node.sourcedUniverses = options.universes;
        auto* artNet = new ArtNetOutput(target, options.artNetPort, node, options.listenAddress, networks, this);
        addOutput(artNet);
        QStringList heard;
        for (const QHostAddress& address : artNet->pollAddresses())
            heard.append(address.toString());
        log(heard.isEmpty() ? QStringLiteral("Art-Net: no broadcast address to hear ArtPoll on; consoles will not list it")
                            : QStringLiteral("Art-Net: answers ArtPoll broadcast to %1").arg(heard.join(QStringLiteral(", "))));
    }
    if (options.dmxInPortAddress >= 0) {
        dmxIn = new ArtNetInput(quint16(options.dmxInPortAddress), [this](const UniverseLevels& levels) {
            if (player.dmxInput(levels, now()))
                log(QStringLiteral("DMX input: scene %1 plays").arg(player.scene()));
        }, this);
        if (!dmxIn->listen(options.dmxInAddress, options.dmxInPort)) {
            error = QStringLiteral("cannot receive Art-Net input on %1:%2").arg(options.dmxInAddress.toString()).arg(options.dmxInPort);
            return false;
        }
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

// Replaced whole, so that a reader never sees half of it.
void VirtualInterface::writeCounters()
{
    if (options.countersFile.isEmpty() || !core)
        return;
    QByteArray text = "live_frames_taken " + QByteArray::number(core->liveFramesAccepted()) + '\n';
    text += "sessions_ended " + QByteArray::number(sessionsEnded) + '\n';
    for (const auto& [number, frames] : qAsConst(endedSessions))
        text += "session " + QByteArray::number(number) + ' ' + QByteArray::number(frames) + '\n';
    text += "datagrams_dropped " + QByteArray::number(server ? server->datagramsDropped() : 0) + '\n';
    QSaveFile file(options.countersFile);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit())
        log(QStringLiteral("warning: cannot write the counters to %1").arg(options.countersFile));
}

bool VirtualInterface::openToAnyone() const
{
    // Listening on loopback only, it is open to this computer's users, not to the network.
    return options.ethernet && core->memory().key.isEmpty() && !options.listenAddress.isLoopback();
}

void VirtualInterface::warnOfAnEmptyKey()
{
    if (openToAnyone())
        log(QStringLiteral("warning: the key is empty and the Ethernet side is reachable: anyone on this network can open it and set a key"));
}

// One line for the first refusal of an interval, then one summary line for the rest: a flood of wrong keys must
// not become a flood of log lines.
void VirtualInterface::noteRefusal(const QString& line)
{
    if (!refusalClock.isValid() || refusalClock.elapsed() >= refusalSummaryMs) {
        flushRefusals();
        refusalClock.start();
        log(line);
        return;
    }
    ++refusalsUnlogged;
}

void VirtualInterface::flushRefusals()
{
    if (refusalsUnlogged > 0)
        log(QStringLiteral("%1 more refused in the last %2 s").arg(refusalsUnlogged).arg(refusalSummaryMs / 1000));
    refusalsUnlogged = 0;
}

// The key and key proofs are never part of a line.
void VirtualInterface::describe(const DeviceEvent& event)
{
    static const char* const texts[] = {
        "session opened", "session refused", "session closed", "key read", "key written",
        "DMX timings read", "DMX timings written", "show upload started", "show stored", "show rejected",
        "request refused", "change not kept"};
    QString line = QStringLiteral("%1 (peer %2)").arg(QLatin1String(texts[event.kind])).arg(event.peer);
    if (!event.detail.isEmpty())
        line += QStringLiteral(": ") + event.detail;
    if (event.kind == DeviceEvent::DmxConfigWritten) {
        const lxDmxConfig& config = core->memory().dmxConfig;
        line += QStringLiteral(": break %1, MaB %2, period %3, delay %4")
                    .arg(config.breakTime).arg(config.mabTime).arg(config.period).arg(config.delay);
    }
    if (event.kind == DeviceEvent::SessionRefused || event.kind == DeviceEvent::RequestRefused) {
        noteRefusal(line);
        return;
    }
    log(line);
    if (event.kind == DeviceEvent::SessionOpened)
        framesAtSessionStart = core->liveFramesAccepted();
    if (event.kind == DeviceEvent::KeyWritten)
        warnOfAnEmptyKey();
    if (event.kind == DeviceEvent::DmxConfigWritten) {
        schedule.setPeriod(linePeriodUs());
        armRefresh();
        for (DmxOutput* output : qAsConst(outputs))
            output->timingsChanged(core->memory().dmxConfig);
    }
}

bool VirtualInterface::startOutputs(QString& error)
{
    if (options.sacnUniverses[0] > 0) {
        QHostAddress unicast;
        if (!options.sacnUnicastHost.isEmpty()) {
            unicast = firstIPv4(options.sacnUnicastHost);
            if (unicast.isNull()) {
                error = QStringLiteral("cannot resolve the sACN host %1").arg(options.sacnUnicastHost);
                return false;
            }
        }
        const QString source = QStringLiteral("%1 on %2").arg(displayName(), QHostInfo::localHostName());
        addOutput(new SacnOutput(core->memory().componentId, source, quint8(options.sacnPriority),
                                 {quint16(options.sacnUniverses[0]), quint16(options.universes > 1 ? options.sacnUniverses[1] : 0)},
                                 unicast, options.sacnUnicastPort, options.listenAddress, this));
    }
    if (!options.usbProDevice.isEmpty())
        addOutput(new UsbProOutput(options.usbProDevice, this));
    if (options.olaUniverses[0] >= 0)
        addOutput(new OlaOutput({options.olaUniverses[0], options.universes > 1 ? options.olaUniverses[1] : -1}, this));
    for (DmxOutput* output : qAsConst(outputs))
        output->timingsChanged(core->memory().dmxConfig);
    return true;
}

void VirtualInterface::addOutput(DmxOutput* output)
{
    output->onNotice = [this](const QString& line) { log(line); };
    outputs.append(output);
}

// The line's pace: never faster than a whole frame takes on the wire (22.7 ms at DMX512-A's shortest, 44.1 frames a
// second).
qint64 VirtualInterface::linePeriodUs() const
{
    return linePeriodMicroseconds(core->memory().dmxConfig);
}

qint64 VirtualInterface::nextWakeUs() const
{
    return readingAtSlots ? qMin(schedule.dueUs(), schedule.nextSlotUs()) : schedule.dueUs();
}

void VirtualInterface::armRefresh()
{
    if (line)
        line->rescheduled(nextWakeUs());
    else if (refreshTimer)
        refreshTimer->start(int(std::clamp<qint64>((nextWakeUs() - nowUs() + 999) / 1000, 0, 60000)));
}

void VirtualInterface::refreshOnSchedule()
{
    if (readingAtSlots) {
        // The frames that came during the period, the newest of each universe kept: the next goes out now.
        const bool frameWaiting = schedule.hostFrameWaits();
        drainingAtSlot = true;
        liveFramesAtSlot = 0;
        server->readPendingDatagrams();
        drainingAtSlot = false;
        // A host far faster than the line would fill the kernel's buffer between two slots: it is read as it comes.
        if (liveFramesAtSlot > maxLiveFramesPerSlot) {
            readingAtSlots = false;
            server->setDatagramsPaused(false);
        }
        if (liveFramesAtSlot > 0) {
            schedule.hostFrameAtSlot(nowUs());
            refresh();
            armRefresh();
            return;
        }
        // Nothing came and nothing waits: the host has slowed down below the line's pace, or stopped; each datagram is
        // read as it comes again.
        if (!frameWaiting) {
            readingAtSlots = false;
            server->setDatagramsPaused(false);
            if (nowUs() < schedule.dueUs()) {
                armRefresh();
                return;
            }
        }
    }
    refresh();
    schedule.refreshed(nowUs());
    armRefresh();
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

// Once per period: every output gets every universe that goes out, the host's last frames or the show's levels.
void VirtualInterface::refresh()
{
    // On Ethernet a host can vanish without a word: after its silence, the show takes the output back.
    if (options.hostTimeoutSeconds > 0 && core->sessionOpen() && server->isDatagramPeer(core->sessionPeer())
        && core->sessionSilentMs() > qint64(options.hostTimeoutSeconds) * 1000) {
        log(QStringLiteral("the host has been silent for %1 s: its session ends").arg(options.hostTimeoutSeconds));
        core->endSilentSession();
    }
    if (rateClock.elapsed() >= 1000) {
        framesPerSecond = double(core->liveFramesAccepted() - framesAtLastCount) * 1000.0 / double(rateClock.elapsed());
        framesAtLastCount = core->liveFramesAccepted();
        rateClock.restart();
    }
    if (refusalClock.isValid() && refusalClock.elapsed() >= refusalSummaryMs) {
        flushRefusals();
        refusalClock.invalidate();
    }
    player.update(now());
    // The text only when what it says may have changed: this runs once a period.
    const int playing = int(player.mode()) * 1000 + player.scene();
    if (playing != lastPlaying) {
        lastPlaying = playing;
        const QString state = playbackState();
        if (state != lastPlaybackState) {
            lastPlaybackState = state;
            log(QStringLiteral("output: ") + state);
        }
    }
    for (int universe = 0; universe < options.universes; ++universe) {
        if (!player.isOutput(universe))
            continue;
        for (DmxOutput* output : qAsConst(outputs))
            output->send(universe, player.output(universe));
    }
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

void VirtualInterface::redraw()
{
    ViewContent view;
    view.title = QStringLiteral("%1  firmware %2  %3 universe(s)").arg(displayName(), firmwareText(options.firmware)).arg(options.universes);
    view.status = QStringLiteral("session: %1   %2 live fps   output: %3%4")
                      .arg(core->sessionOpen() ? QStringLiteral("open") : QStringLiteral("none"))
                      .arg(framesPerSecond, 0, 'f', 1)
                      .arg(playbackState(), player.mode() == ShowPlayer::Mode::Playing ? QStringLiteral(", step %1").arg(player.step()) : QString());
    view.help = openToAnyone() ? QStringLiteral("key: EMPTY - anyone on this network can open it and set a key")
                               : QStringLiteral("key: set");
    view.help += QStringLiteral("   commands: b<n> button, c<n> contact, r<n> remote, stop");
    for (DmxOutput* output : qAsConst(outputs))
        view.outputs.append(output->destination());
    view.levels = player.output(0);
    view.events = recentEvents;
    view.prompt = commands ? commands->pending() : QString();
    drawView(out, view);
}

} // namespace orvelan
