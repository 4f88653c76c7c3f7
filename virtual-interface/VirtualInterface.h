// One emulated interface: the device core on both links, its state file, its player, its view and its Art-Net.
#pragma once

#include "LocalNetworks.h"
#include "Options.h"
#include "LineRule.h"
#include "RdmLines.h"
#include "RefusalLog.h"
#include "TriggerCommands.h"
#include "core/DeviceCore.h"
#include "core/ShowPlayer.h"

#include <QElapsedTimer>
#include <QObject>
#include <QStringList>

#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class QTextStream;
class QTimer;

namespace orvelan {

class ArtNetInput;
class CommandInput;
class DeviceServer;
class DmxOutput;
class LineThread;
class RawLineController;
class RdmController;
class SteadyRdmClock;
class UsbProOutput;
class VirtualFixtures;

class VirtualInterface : public QObject
{
    Q_OBJECT

public:
    // terminal: draw a live view on out instead of writing one line per event.
    VirtualInterface(const Options& options, QTextStream& out, bool terminal);
    ~VirtualInterface() override;

    // Loads the state and opens the links; false with a reason when it cannot run.
    bool start(QString& error);

    // Valid once start() has loaded the state.
    DeviceCore& device() { return *core; }
    QString socketPath() const;
    // What it calls itself in its outputs, its view and its log: with its instance name, when it has one.
    QString displayName() const;
    // The RDM controller of a universe's line (0 or 1), the first that applies: the virtual fixtures or a USB Pro
    // widget (universe 1), olad, an Art-Net node; null when that line carries no RDM.
    RdmController* rdmController(int universe) const;
    // With --rdm-fixtures, valid once start() has run; else null.
    const VirtualFixtures* rdmFixtures() const { return fixtures.get(); }

private:
    bool makeCore(QString& error);
    void wireCore();
    bool openLinks(QString& error);
    void describeSetup();
    void startPanel();
    void announceReady();
    bool listenOnUsbSide(QString& error);
    bool startArtNet(QString& error);
    bool startOutputs(QString& error);
    void addOutput(DmxOutput* output);
    void startRdmLines();
    void keepUp();
    void tellWhatGoesOut();
    void output(int universe);
    void outputWhatIsDue();
    bool startLine();
    bool lineCanRunOnItsOwn() const;
    qint64 nextWakeUs() const;
    void armRefresh();
    void inEventLoop(const std::function<void()>& work);
    void log(const QString& line);
    void show(const QString& stamped);
    void writeCounters();
    bool reachableFromNetwork() const;
    bool openToAnyone() const;
    void warnOfAnEmptyKey();
    void describe(const DeviceEvent& event);

    void redraw();
    void loadShow(const QByteArray& image);
    QString playbackState() const;
    qint64 now() const { return clock.elapsed(); }
    qint64 nowUs() const { return clock.nsecsElapsed() / 1000; }
    qint64 linePeriodUs() const;
    quint64 framesMerged() const;

    Options options;
    QTextStream& out;
    bool terminal;
    // Made in start(), from the state: a core made earlier would stretch a key only to throw it away.
    std::unique_ptr<DeviceCore> core;
    std::unique_ptr<DeviceServer> server;
    QList<DmxOutput*> outputs; // owned through the QObject tree
    ArtNetInput* dmxIn = nullptr;
    // The line is refreshed by its own thread when it can be (see LineThread), else by this timer in the event loop.
    std::unique_ptr<LineThread> line;
    std::recursive_mutex* stateLock = nullptr;
    // The RDM controller of each universe's line, offered by the outputs that carry RDM.
    std::unique_ptr<RdmLines> rdmLines;
    QTimer* refreshTimer = nullptr;
    // Each universe is a line of its own: a host that sends both sends them one after the other, and the second must
    // not wait for the first's period.
    std::array<LineRule, 2> lineRules{};
    // What the outputs were last told goes out.
    std::array<bool, 2> universesGoingOut{};
    QList<LocalNetwork> networks;
    quint64 framesAtSessionStart = 0;
    quint64 mergedAtSessionStart = 0;
    // The live frames of the last sessions that ended, by their number from 1, for the counters file.
    QList<QPair<quint64, quint64>> endedSessions;
    quint64 sessionsEnded = 0;
    CommandInput* commands = nullptr;
    // RDM on universe 1's line: the virtual fixtures (an output too, taking their slots) and a USB Pro widget, each
    // with its controller, and the time they keep. The fixtures come first.
    UsbProOutput* usbPro = nullptr;
    std::unique_ptr<SteadyRdmClock> rdmClock;
    std::unique_ptr<VirtualFixtures> fixtures;
    std::unique_ptr<RawLineController> fixturesController;
    std::unique_ptr<RawLineController> usbProController;

    QTimer* viewTimer = nullptr;
    QStringList recentEvents;
    quint64 framesAtLastCount = 0;
    QElapsedTimer rateClock;
    double framesPerSecond = 0;

    ShowPlayer player;
    RefusalLog refusals;
    TriggerCommands triggers;
    QElapsedTimer clock;
    QString lastPlaybackState;
    int lastPlaying = -1;
};

} // namespace orvelan
