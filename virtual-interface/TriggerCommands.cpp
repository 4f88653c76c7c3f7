// From a command's text to a trigger of the show player, and one log line for each.
#include "TriggerCommands.h"

#include "Options.h"
#include "core/ShowPlayer.h"

namespace orvelan {

TriggerCommands::TriggerCommands(ShowPlayer& showPlayer, std::function<void(const QString&)> logLine)
    : player(showPlayer)
    , log(std::move(logLine))
{
}

QString TriggerCommands::help()
{
    return QStringLiteral("commands: b<n> button, c<n> contact, r<n> remote, stop");
}

// Each path through here ends in one log line, and kind and number hold a command only once the
// parser has returned true.
void TriggerCommands::run(const QString& text, qint64 nowMs)
{
    char kind = 0;
    int number = 0;
    if (!parseTriggerCommand(text, kind, number)) {
        log(QStringLiteral("unknown command \"%1\": b3 (button 3), c12 (contact 12), r1 (remote 1) or stop").arg(text.trimmed()));
        return;
    }
    // Stop is handled before the mapping below, which would otherwise take its 's' for a remote.
    if (kind == 's') {
        player.stop(nowMs);
        log(QStringLiteral("stop: all zero"));
        return;
    }
    // Anything but 'b' or 'c' counts as a remote, so a new letter in the parser needs its own case
    // both here and in the name below.
    const ShowPlayer::Trigger trigger = kind == 'b' ? ShowPlayer::Trigger::Button
        : kind == 'c' ? ShowPlayer::Trigger::Contact : ShowPlayer::Trigger::Remote;
    const QString name = kind == 'b' ? QStringLiteral("button") : kind == 'c' ? QStringLiteral("contact") : QStringLiteral("remote");
    // The scene is read after the trigger has been taken, so the line names what plays now.
    if (player.trigger(trigger, number, nowMs))
        log(QStringLiteral("%1 %2: scene %3 plays").arg(name).arg(number).arg(player.scene()));
    else
        log(QStringLiteral("%1 %2: %3").arg(name).arg(number).arg(player.mode() == ShowPlayer::Mode::Live
            ? QStringLiteral("ignored while a host drives the output") : QStringLiteral("no scene answers it")));
}

} // namespace orvelan
