// The virtual interface in a terminal: commands typed key by key, and a live view redrawn in place.
#pragma once

#include "outputs/DmxOutput.h"

#include <QByteArray>
#include <QObject>
#include <QStringList>

#include <array>
#include <functional>

#include <termios.h>

class QSocketNotifier;
class QTextStream;

namespace orvelan {

// Reads commands from standard input, a line at a time; in a terminal, key by key with the terminal's echo off, so
// that a redraw never wipes what is being typed. The terminal's settings come back when it is destroyed.
class CommandInput : public QObject
{
    Q_OBJECT

public:
    CommandInput(bool keyByKey, std::function<void(const QString&)> onCommand, QObject* parent = nullptr);
    ~CommandInput() override;

    // What has been typed of the next command.
    QString pending() const { return QString::fromLocal8Bit(typed); }
    // Called after each read, once the commands it completed have run.
    std::function<void()> onInput;

private:
    void readKeys();

    std::function<void(const QString&)> onCommand;
    QSocketNotifier* notifier = nullptr;
    termios savedTerminal{};
    bool terminalChanged = false;
    QByteArray typed;
};

struct ViewContent
{
    QString title;
    QString status;
    // The key's state and how many hosts are paired come first on the lines after the status, then the help.
    QString keyState;
    int pairedHosts = 0;
    QString help;
    QStringList outputs;
    // RDM responders on the line, one line each: as many as leave the channels most of the screen.
    QStringList fixtures;
    UniverseLevels levels{};
    QStringList events;
    QString prompt;
    // The terminal's size; 0 asks the terminal on standard output (80 by 24 when it does not say).
    int columns = 0;
    int rows = 0;
};

// Draws the view from the top of the screen, each line cleared to its end: no flicker from clearing the whole screen.
// It fits the terminal: no line wraps and nothing scrolls away, at 80 by 24 and up; a larger terminal shows more
// channels and events.
void drawView(QTextStream& out, const ViewContent& content);

} // namespace orvelan
