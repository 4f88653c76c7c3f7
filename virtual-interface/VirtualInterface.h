// One emulated interface: the device core on both links, its state file, its view and its Art-Net output.
#pragma once

#include "Options.h"
#include "device/DeviceCore.h"
#include "device/ShowPlayer.h"

#include <QElapsedTimer>
#include <QObject>
#include <QStringList>

#include <memory>

#include <termios.h>

class QTextStream;
class QSocketNotifier;
class QTimer;
class QUdpSocket;

namespace orvelan {

class DeviceServer;

class VirtualInterface : public QObject
{
    Q_OBJECT

public:
    // terminal: draw a live view on out instead of writing one line per event.
    VirtualInterface(const Options& options, QTextStream& out, bool terminal);
    ~VirtualInterface() override;

    // Loads the state and opens the links; false with a reason when it cannot run.
    bool start(QString& error);

    DeviceCore& device() { return core; }
    QString socketPath() const;

private slots:
    void Redraw();
    void Play();
    void ReadCommand();
    void ReadDmxInput();

private:
    void log(const QString& line);
    void describe(const DeviceEvent& event);
    void sendArtNet(int universe, const std::array<quint8, protocol::universeSize>& levels);
    void drawView();
    void loadShow(const QByteArray& image);
    void command(const QString& text);
    QString playbackState() const;
    qint64 now() const { return clock.elapsed(); }

    Options options;
    QTextStream& out;
    bool terminal;
    DeviceCore core;
    std::unique_ptr<DeviceServer> server;
    QUdpSocket* artNetSocket = nullptr;
    QHostAddress artNetAddress;
    quint8 artNetSequence = 0;

    QTimer* viewTimer = nullptr;
    QStringList recentEvents;
    quint64 framesAtLastCount = 0;
    QElapsedTimer rateClock;
    double framesPerSecond = 0;

    ShowPlayer player;
    QElapsedTimer clock;
    QString lastPlaybackState;
    QSocketNotifier* commands = nullptr;
    termios savedTerminal{};
    bool terminalChanged = false;
    QByteArray pendingCommand;
    QUdpSocket* dmxInSocket = nullptr;
};

} // namespace orvelan
