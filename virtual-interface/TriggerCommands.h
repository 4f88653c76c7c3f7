// The commands typed at the virtual interface's terminal or given with --trigger: b3, c12, r1, stop.
#pragma once

#include <QString>

#include <functional>

namespace orvelan {

class ShowPlayer;

// Fires the show player's triggers as a panel's buttons, contacts and remote would, and says what came of each; on a
// clock handed in, in milliseconds.
class TriggerCommands
{
public:
    TriggerCommands(ShowPlayer& player, std::function<void(const QString&)> log);

    void run(const QString& text, qint64 nowMs);
    // What the terminal's help line lists.
    static QString help();

private:
    ShowPlayer& player;
    std::function<void(const QString&)> log;
};

} // namespace orvelan
