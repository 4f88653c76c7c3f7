// Wires the device core to its links, its memory file, its player and what people see of it.
#include "VirtualInterface.h"

#include "outputs/ArtNetIo.h"
#include "KeyState.h"
#include "LineThread.h"
#include "LockedApplication.h"
#include "NamedFile.h"
#include "outputs/ArtNetRdmController.h"
#include "outputs/OlaOutput.h"
#include "outputs/OlaRdmController.h"
#include "outputs/SacnOutput.h"
#include "outputs/UsbProOutput.h"
#include "StateFile.h"
#include "TerminalView.h"
#include "TriggerCommands.h"
#include "core/DeviceServer.h"
#include "rdm/RawLineController.h"
#include "rdm/RdmClock.h"
#include "rdm/VirtualFixtures.h"
#include "protocol/Protocol.h"
#include "protocol/Records.h"
#include "protocol/SocketDirectory.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QHostInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <QTextStream>
#include <QTimer>
#include <QUdpSocket>
#include <QUuid>

#include <algorithm>

namespace orvelan {

namespace {

constexpr int viewRefreshMs = 250;
constexpr int recentEventsShown = 6;
constexpr int staleSocketProbeMs = 200;
constexpr int sessionsCounted = 32;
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

bool udpPortTaken(const QHostAddress& address, quint16 port)
{
    QUdpSocket probe;
    return !probe.bind(address, port) && probe.error() == QAbstractSocket::AddressInUseError;
}

// Why a listen failed when another interface (or program) holds the port, and how this one can run beside it: on
// loopback where that is free (not when the other holds every address), else without an Ethernet side.
QString takenPortAdvice(const QHostAddress& address, quint16 port)
{
    if (!udpPortTaken(address, port))
        return {};
    QString advice = QStringLiteral(": the port is taken, by another virtual interface or program; to run beside it, "
                                    "give this one ");
    if (!address.isLoopback() && !udpPortTaken(QHostAddress(QHostAddress::LocalHost), port))
        advice += QStringLiteral("--listen 127.0.0.1 (this computer alone) or ");
    return advice + QStringLiteral("--no-ethernet (its USB side alone)");
}

DeviceIdentity identityFrom(const Options& options)
{
    DeviceIdentity identity;
    identity.firmware = options.firmware;
    identity.universes = options.universes;
    return identity;
}

} // namespace

VirtualInterface::VirtualInterface(const Options& chosen, QTextStream& stream, bool isTerminal)
    : options(chosen)
    , out(stream)
    , terminal(isTerminal)
    , refusals([this](const QString& line) { log(line); })
    , triggers(player, [this](const QString& line) { log(line); })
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
    if (!makeCore(error))
        return false;
    wireCore();
    if (!openLinks(error) || !startArtNet(error) || !startOutputs(error))
        return false;
    startRdmLines();
    describeSetup();
    startPanel();
    tellWhatGoesOut();
    // Last: a line thread shares everything above from its start.
    if (!startLine()) {
        error = QStringLiteral("cannot start the line's thread");
        return false;
    }
    announceReady();
    return true;
}

// The device core, from the state file.
bool VirtualInterface::makeCore(QString& error)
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
    // So does the serial, by which hosts find their pairing with it.
    while (memory.serial == 0)
        memory.serial = protocol::crypto::randomNumber();
    DeviceIdentity identity = identityFrom(options);
    identity.serial = memory.serial;
    core = std::make_unique<DeviceCore>(identity, memory);
    // A new identifier is kept at once, so that the next start finds it.
    if (core->memory().componentId != state.memory.componentId || core->memory().serial != state.memory.serial) {
        QString saveError;
        if (!saveState(options.stateFile, core->memory(), &saveError))
            log(QStringLiteral("warning: cannot save the state to %1: %2").arg(options.stateFile, saveError));
    }
    return true;
}

// What the core's events do here: the log, the player, the state file and the line.
void VirtualInterface::wireCore()
{
    clock.start();
    if (auto* application = qobject_cast<LockedApplication*>(QCoreApplication::instance()))
        stateLock = &application->stateLock();
    rdmLines = std::make_unique<RdmLines>(this, stateLock);
    core->rdmController = [this](int universe) { return rdmLines->line(universe); };
    core->onEvent = [this](const DeviceEvent& event) { describe(event); };
    core->onSessionEnded = [this] {
        player.sessionEnded(now());
        for (LineRule& rule : lineRules)
            rule.hostGone();
        const quint64 frames = core->liveFramesAccepted() - framesAtSessionStart;
        log(QStringLiteral("the session's host sent %1 live frames, %2 of them merged into the next (sent faster than the line)")
                .arg(frames).arg(framesMerged() - mergedAtSessionStart));
        endedSessions.append({++sessionsEnded, frames});
        while (endedSessions.size() > sessionsCounted)
            endedSessions.removeFirst();
        inEventLoop([this] { writeCounters(); });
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
    // A host's frame goes out as it arrives, unless that would take its universe's line above its rate (LineRule).
    core->onLiveFrame = [this](int universe) {
        player.liveFrame(universe, core->liveUniverse(universe), now());
        if (lineRules[size_t(universe == 1)].hostFrame(nowUs())) {
            keepUp();
            output(universe);
        }
        armRefresh();
    };
}

// The USB side's socket and the Ethernet side's UDP sockets.
bool VirtualInterface::openLinks(QString& error)
{
    networks = systemLocalNetworks();
    server = std::make_unique<DeviceServer>(*core);
    server->setDropPercent(options.dropPercent, options.dropSeed);
    server->onNotice = [this](const QString& line) { log(line); };
    if (options.usb && !listenOnUsbSide(error))
        return false;
    if (options.ethernet && !server->listenUdp(options.listenAddress, options.listenPort)) {
        error = QStringLiteral("cannot listen on UDP %1:%2").arg(options.listenAddress.toString()).arg(options.listenPort);
        error += takenPortAdvice(options.listenAddress, options.listenPort);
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
    return true;
}

// One line for each thing it does, so that a log says how it was started.
void VirtualInterface::describeSetup()
{
    log(QStringLiteral("%1, firmware %2, %3 universe%4, serial %5, %6 paired host%7, state in %8").arg(displayName())
            .arg(firmwareText(options.firmware)).arg(options.universes).arg(options.universes > 1 ? "s" : "")
            .arg(core->identity().serial, 8, 16, QLatin1Char('0')).arg(core->memory().pairings.count())
            .arg(core->memory().pairings.count() == 1 ? "" : "s").arg(options.stateFile));
    if (options.usb)
        log(QStringLiteral("USB side: %1").arg(server->localPath()));
    if (options.ethernet)
        log(QStringLiteral("Ethernet side: UDP %1:%2").arg(options.listenAddress.toString()).arg(server->udpPort()));
    for (DmxOutput* output : qAsConst(outputs))
        log(QStringLiteral("output: %1").arg(output->destination()));
    // The fixtures one by one where that stays readable; the view lists them all the time.
    constexpr size_t fixturesListed = 32;
    if (fixtures && fixtures->fixtures().size() <= fixturesListed) {
        for (const VirtualFixture& fixture : fixtures->fixtures())
            log(QStringLiteral("RDM fixture %1").arg(VirtualFixtures::viewLine(fixture)));
    }
    for (int universe = 0; universe < options.universes; ++universe) {
        if (const RdmController* line = rdmController(universe))
            log(QStringLiteral("RDM on universe %1: %2").arg(universe + 1).arg(line->describe()));
    }
    if (options.hostTimeoutSeconds > 0 && options.ethernet)
        log(QStringLiteral("an Ethernet host silent for %1 s gives the output back to the show").arg(options.hostTimeoutSeconds));
    if (dmxIn)
        log(QStringLiteral("DMX input: Art-Net port-address %1 on %2:%3").arg(options.dmxInPortAddress).arg(options.dmxInAddress.toString()).arg(options.dmxInPort));
}

// What a person sees and touches: the show, the triggers, the terminal's commands and its view.
void VirtualInterface::startPanel()
{
    warnOfAnEmptyKey();
    loadShow(core->memory().showImage);
    for (const QString& trigger : qAsConst(options.triggers))
        triggers.run(trigger, now());
    commands = new CommandInput(terminal, [this](const QString& line) { triggers.run(line, now()); }, this);
    if (terminal)
        commands->onInput = [this] { redraw(); };
    rateClock.start();
    if (terminal) {
        viewTimer = new QTimer(this);
        connect(viewTimer, &QTimer::timeout, this, &VirtualInterface::redraw);
        viewTimer->start(viewRefreshMs);
        redraw();
    }
}

void VirtualInterface::announceReady()
{
    std::unique_lock<std::recursive_mutex> held = stateLock ? std::unique_lock<std::recursive_mutex>(*stateLock)
                                                            : std::unique_lock<std::recursive_mutex>();
    if (line && !line->priorityProblem().isEmpty())
        log(QStringLiteral("warning: the line's thread runs at an ordinary priority, so a busy machine can delay its frames: %1; "
                           "give the process a real-time priority of %2 (LimitRTPRIO=%2 in its systemd unit, or rtprio in limits.conf)")
                .arg(line->priorityProblem()).arg(LineThread::realTimePriority));
    else if (line)
        log(QStringLiteral("the line's thread runs at real-time priority"));
    log(QStringLiteral("ready"));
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
    for (LineRule& rule : lineRules)
        rule.start(nowUs(), linePeriodUs());
    if (lineCanRunOnItsOwn()) {
        LineThread::Work work;
        work.dueUs = [this] { return nextWakeUs(); };
        work.readDatagrams = [this](int descriptor) { server->readDatagrams(descriptor); };
        work.refresh = [this] { outputWhatIsDue(); };
        work.nowUs = [this] { return nowUs(); };
        server->stopWatchingDatagrams();
        line = std::make_unique<LineThread>(*stateLock, server->datagramDescriptors(), std::move(work));
        return line->start();
    }
    refreshTimer = new QTimer(this);
    refreshTimer->setSingleShot(true);
    refreshTimer->setTimerType(Qt::PreciseTimer);
    connect(refreshTimer, &QTimer::timeout, this, &VirtualInterface::outputWhatIsDue);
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
        auto* artNet = new ArtNetOutput(target, options.artNetPort, node, options.listenAddress, networks, this);
        addOutput(artNet);
        if (!artNet->problem().isEmpty()) {
            error = artNet->problem();
            return false;
        }
        offerArtNetRdmControllers(options.universes, target, options.listenAddress, artNet->pollAddresses(), this,
                                  [this](int universe, RdmController* line) {
                                      rdmLines->offer(universe, RdmLines::ArtNet, line);
                                  });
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

// The line's thread does nothing but the line: what it would write, to the terminal or to a file, is written by the
// event loop.
void VirtualInterface::inEventLoop(const std::function<void()>& work)
{
    if (QThread::currentThread() == thread())
        work();
    else
        QMetaObject::invokeMethod(this, work, Qt::QueuedConnection);
}

void VirtualInterface::log(const QString& line)
{
    const QString stamped = QDateTime::currentDateTime().toString(Qt::ISODate) + QLatin1Char(' ') + line;
    inEventLoop([this, stamped] { show(stamped); });
}

void VirtualInterface::show(const QString& stamped)
{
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
    text += "live_frames_merged " + QByteArray::number(framesMerged()) + '\n';
    text += "datagrams_dropped " + QByteArray::number(server ? server->datagramsDropped() : 0) + '\n';
    text += "strangers_dropped " + QByteArray::number(server ? server->strangersDropped() : 0) + '\n';
    // A name a user gave: a link planted there is refused, never written through.
    QString error;
    if (!files::replaceFile(options.countersFile, text, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                                | QFileDevice::ReadOther, &error))
        log(QStringLiteral("warning: cannot write the counters to %1: %2").arg(options.countersFile, error));
}

bool VirtualInterface::reachableFromNetwork() const
{
    // Listening on loopback only, it is open to this computer's users, not to the network.
    return options.ethernet && !options.listenAddress.isLoopback();
}

bool VirtualInterface::openToAnyone() const
{
    return core->memory().key.isEmpty() && reachableFromNetwork();
}

void VirtualInterface::warnOfAnEmptyKey()
{
    if (openToAnyone())
        log(QStringLiteral("warning: the key is empty and the Ethernet side is reachable: anyone on this network can open it and set a key"));
}

// The key and key proofs are never part of a line.
void VirtualInterface::describe(const DeviceEvent& event)
{
    static const char* const texts[] = {
        "session opened", "session refused", "session closed", "key read", "key written",
        "DMX timings read", "DMX timings written", "show upload started", "show stored", "show rejected",
        "request refused", "change not kept", "host paired", "RDM"};
    QString line = QStringLiteral("%1 (peer %2)").arg(QLatin1String(texts[event.kind])).arg(event.peer);
    if (!event.detail.isEmpty())
        line += QStringLiteral(": ") + event.detail;
    if (event.kind == DeviceEvent::DmxConfigWritten) {
        const lxDmxConfig& config = core->memory().dmxConfig;
        line += QStringLiteral(": break %1, MaB %2, period %3, delay %4")
                    .arg(config.breakTime).arg(config.mabTime).arg(config.period).arg(config.delay);
    }
    if (event.kind == DeviceEvent::SessionRefused || event.kind == DeviceEvent::RequestRefused) {
        refusals.refused(line, now());
        return;
    }
    log(line);
    if (event.kind == DeviceEvent::SessionOpened) {
        framesAtSessionStart = core->liveFramesAccepted();
        mergedAtSessionStart = framesMerged();
    }
    if (event.kind == DeviceEvent::KeyWritten)
        warnOfAnEmptyKey();
    if (event.kind == DeviceEvent::DmxConfigWritten) {
        for (LineRule& rule : lineRules)
            rule.setPeriod(linePeriodUs());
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
    if (!options.usbProDevice.isEmpty()) {
        usbPro = new UsbProOutput(options.usbProDevice, this);
        addOutput(usbPro);
    }
    if (options.olaUniverses[0] >= 0) {
        const std::array<int, 2> olaUniverses{options.olaUniverses[0], options.universes > 1 ? options.olaUniverses[1] : -1};
        addOutput(new OlaOutput(olaUniverses, this));
        offerOlaRdmControllers(olaUniverses, this,
                               [this](int universe, RdmController* line) { rdmLines->offer(universe, RdmLines::Ola, line); });
    }
    for (DmxOutput* output : qAsConst(outputs))
        output->timingsChanged(core->memory().dmxConfig);
    return true;
}

// Universe 1's RDM lines: the virtual fixtures (--rdm-fixtures), which answer its RDM and take their slots from it,
// and the USB Pro widget's. Each has a controller of its own; the fixtures are the one asked.
void VirtualInterface::startRdmLines()
{
    if (options.rdmFixtures <= 0 && !usbPro)
        return;
    rdmClock = std::make_unique<SteadyRdmClock>();
    // A controller's UID in the prototyping range, its device id the interface's serial.
    const RdmUid controllerUid{rdm::prototypeManufacturerLast, core->identity().serial};
    if (usbPro) {
        usbProController = std::make_unique<RawLineController>(*usbPro, *rdmClock, controllerUid);
        rdmLines->offer(0, RdmLines::UsbPro, usbProController.get());
    }
    if (options.rdmFixtures <= 0)
        return;
    fixtures = std::make_unique<VirtualFixtures>(options.rdmFixtures, *rdmClock);
    fixtures->onChange = [this](const QString& line) { log(line); };
    fixturesController = std::make_unique<RawLineController>(*fixtures, *rdmClock, controllerUid);
    rdmLines->offer(0, RdmLines::VirtualFixtures, fixturesController.get());
    addOutput(fixtures.get());
}

RdmController* VirtualInterface::rdmController(int universe) const
{
    return rdmLines ? rdmLines->chosen(universe) : nullptr;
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

quint64 VirtualInterface::framesMerged() const
{
    return lineRules[0].framesMerged() + lineRules[1].framesMerged();
}

// A universe that does not go out wakes nobody: its rule catches up at the next wake, and a stall of a period or more
// is not made up. Universe 1 always goes out.
qint64 VirtualInterface::nextWakeUs() const
{
    qint64 due = lineRules[0].dueUs();
    for (int universe = 1; universe < options.universes; ++universe) {
        if (player.isOutput(universe))
            due = qMin(due, lineRules[size_t(universe)].dueUs());
    }
    return due;
}

void VirtualInterface::armRefresh()
{
    if (line)
        line->rescheduled(nextWakeUs());
    else if (refreshTimer)
        refreshTimer->start(int(std::clamp<qint64>((nextWakeUs() - nowUs() + 999) / 1000, 0, 60000)));
}

// Each universe whose output is due: a host's frame that waited for its moment, or the repeat.
void VirtualInterface::outputWhatIsDue()
{
    keepUp();
    const qint64 nowAt = nowUs();
    for (int universe = 0; universe < options.universes; ++universe) {
        LineRule& rule = lineRules[size_t(universe)];
        if (rule.dueUs() > nowAt)
            continue;
        output(universe);
        rule.dueOutputMade(nowAt);
    }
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

// Before each output: what time changes, the host's timeout, the show's playback and the figures shown.
void VirtualInterface::keepUp()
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
    refusals.keepUp(now());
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
    tellWhatGoesOut();
}

// Every output gets the universe, if it goes out: the host's last frame or the show's levels.
void VirtualInterface::output(int universe)
{
    if (!player.isOutput(universe))
        return;
    for (DmxOutput* output : qAsConst(outputs))
        output->send(universe, player.output(universe));
}

// What the outputs describe of themselves (Art-Net's ports, sACN's universe discovery) follows what goes out.
void VirtualInterface::tellWhatGoesOut()
{
    std::array<bool, 2> sent{};
    for (int universe = 0; universe < options.universes; ++universe)
        sent[size_t(universe)] = player.isOutput(universe);
    if (sent == universesGoingOut)
        return;
    universesGoingOut = sent;
    for (DmxOutput* output : qAsConst(outputs))
        output->sentUniversesChanged(sent);
}

void VirtualInterface::redraw()
{
    ViewContent view;
    view.title = QStringLiteral("%1  firmware %2  %3 universe(s)").arg(displayName(), firmwareText(options.firmware)).arg(options.universes);
    view.status = QStringLiteral("session: %1   %2 live fps, %3 merged   output: %4%5")
                      .arg(core->sessionOpen() ? QStringLiteral("open") : QStringLiteral("none"))
                      .arg(framesPerSecond, 0, 'f', 1)
                      .arg(framesMerged())
                      .arg(playbackState(), player.mode() == ShowPlayer::Mode::Playing ? QStringLiteral(", step %1").arg(player.step()) : QString());
    view.keyState = keyStateText(core->memory().key.isEmpty(), reachableFromNetwork());
    view.pairedHosts = core->memory().pairings.count();
    view.help = TriggerCommands::help();
    for (DmxOutput* output : qAsConst(outputs))
        view.outputs.append(output->destination());
    if (fixtures) {
        // The ones identifying first: that is the one a person is looking for.
        std::vector<VirtualFixture> listed = fixtures->fixtures();
        std::stable_partition(listed.begin(), listed.end(), [](const VirtualFixture& fixture) { return fixture.identify; });
        for (const VirtualFixture& fixture : listed)
            view.fixtures.append(VirtualFixtures::viewLine(fixture));
    }
    view.levels = player.output(0);
    view.events = recentEvents;
    view.prompt = commands ? commands->pending() : QString();
    drawView(out, view);
}

} // namespace orvelan
