// The virtual interface's command line, parsed with QCommandLineParser into checked values.
#pragma once

#include "orvelan/lxRecords.h"

#include <QHostAddress>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>

namespace orvelan {

struct Options
{
    QString name;               // the instance's name; empty for the unnamed one
    int universes = 2;
    lxFirmwareVersion firmware{1, 0, 0, 0};
    QString stateFile;          // empty: the default in the user's state directory
    bool factoryReset = false;  // put the state file back to factory memory, and stop
    QHostAddress listenAddress = QHostAddress::AnyIPv4;
    quint16 listenPort = 0;     // 0: the protocol's port
    bool usb = true;
    bool ethernet = true;
    QString artNetHost;         // empty: no Art-Net output
    quint16 artNetPort = 6454;
    std::array<int, 2> sacnUniverses{0, 0};     // sACN universe of each of its universes; 0: none
    QString sacnUnicastHost;                    // empty: multicast
    quint16 sacnUnicastPort = 5568;
    int sacnPriority = 100;
    QString usbProDevice;                       // empty: no widget
    std::array<int, 2> olaUniverses{-1, -1};    // OLA universe of each of its universes; -1: none
    int rdmFixtures = 0;                        // virtual RDM responders on universe 1's line; 0: none
    int hostTimeoutSeconds = 30; // 0: an Ethernet host's session never ends by its silence
    double dropPercent = 0;
    std::optional<quint32> dropSeed;
    QString countersFile;       // empty: counters are not written
    QStringList triggers;       // b3, c12, r1, stop: applied at start, in order
    int dmxInPortAddress = -1;  // Art-Net port-address feeding universe 2 as an input; -1: none
    QHostAddress dmxInAddress = QHostAddress::AnyIPv4;
    quint16 dmxInPort = 6454;
};

// "b3", "c12", "r1" or "stop"; false for anything else.
bool parseTriggerCommand(const QString& text, char& kind, int& number);

struct ParseResult
{
    enum Outcome { Run, ShowHelp, ShowVersion, Error };
    Outcome outcome = Run;
    QString message; // the help or version text, or what is wrong
    Options options;
};

// arguments: the whole command line, program name first.
ParseResult parseOptions(const QStringList& arguments);

// "ADDRESS[:PORT]" and "HOST[:PORT]"; false for a malformed port.
bool splitHostPort(const QString& text, QString& host, quint16& port);

// instance: the --name given, empty for none.
QString defaultStateFile(const QString& instance = {});

// Letters, digits, '-' and '_', 1 to 32 of them, starting with a letter or digit: it becomes part of file names.
bool validInstanceName(const QString& name);

} // namespace orvelan
