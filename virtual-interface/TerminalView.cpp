// Key handling is deliberately small: printable keys, backspace and enter; everything else is ignored.
#include "TerminalView.h"

#include <QSocketNotifier>
#include <QTextStream>

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>

namespace orvelan {

namespace {

constexpr int maxPendingInput = 4096;
constexpr int fallbackColumns = 80;
constexpr int fallbackRows = 24;
constexpr int longestBar = 32;
constexpr int shortestBar = 8;
// "nnn " before a channel's bar and " nnn" after it, and two spaces between channel columns.
constexpr int channelLabelsWidth = 8;
constexpr int channelGap = 2;
constexpr int eventsKept = 4; // the fewest recent events shown while there are any

// The terminal's columns and rows, from the content when a test gives them.
QPair<int, int> screenSize(const ViewContent& content)
{
    int columns = content.columns;
    int rows = content.rows;
    winsize size{};
    if ((columns <= 0 || rows <= 0) && ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0) {
        columns = columns > 0 ? columns : size.ws_col;
        rows = rows > 0 ? rows : size.ws_row;
    }
    return {columns > 0 ? columns : fallbackColumns, rows > 0 ? rows : fallbackRows};
}

// Breaks a line at spaces into lines no wider than width, keeping a wider gap (three spaces) between its parts
// where they stay on one line; a word longer than the width is cut.
QStringList wrapped(const QString& text, int width)
{
    const QString partGap = QStringLiteral("   ");
    QStringList lines;
    QString line;
    for (const QString& part : text.split(partGap, Qt::SkipEmptyParts)) {
        const QStringList words = part.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        for (int k = 0; k < words.size(); ++k) {
            const QString gap = k == 0 ? partGap : QStringLiteral(" ");
            if (!line.isEmpty() && line.size() + gap.size() + words.at(k).size() > width) {
                lines.append(line);
                line.clear();
            }
            line += (line.isEmpty() ? QString() : gap) + words.at(k).left(width);
        }
    }
    if (!line.isEmpty())
        lines.append(line);
    return lines;
}

} // namespace

CommandInput::CommandInput(bool keyByKey, std::function<void(const QString&)> handler, QObject* parent)
    : QObject(parent)
    , onCommand(std::move(handler))
{
    if (keyByKey && ::isatty(STDIN_FILENO) == 1 && ::tcgetattr(STDIN_FILENO, &savedTerminal) == 0) {
        termios keys = savedTerminal;
        keys.c_lflag &= tcflag_t(~(ICANON | ECHO));
        keys.c_cc[VMIN] = 1;
        keys.c_cc[VTIME] = 0;
        terminalChanged = ::tcsetattr(STDIN_FILENO, TCSANOW, &keys) == 0;
    }
    notifier = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &CommandInput::readKeys);
}

CommandInput::~CommandInput()
{
    if (terminalChanged)
        ::tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
}

void CommandInput::readKeys()
{
    char buffer[256];
    const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (got <= 0) {
        // End of input: no more commands, but keep running.
        notifier->setEnabled(false);
        return;
    }
    for (ssize_t i = 0; i < got; ++i) {
        const char key = buffer[i];
        if (key == '\r')
            typed.append('\n');
        else if ((key == 0x7f || key == 0x08) && !typed.isEmpty() && !typed.endsWith('\n'))
            typed.chop(1);
        else if (key == '\n' || (key >= 0x20 && key < 0x7f))
            typed.append(key);
    }
    if (typed.size() > maxPendingInput)
        typed.clear();
    for (auto newline = typed.indexOf('\n'); newline >= 0; newline = typed.indexOf('\n')) {
        const QString line = QString::fromLocal8Bit(typed.left(newline)).trimmed();
        typed.remove(0, newline + 1);
        if (!line.isEmpty())
            onCommand(line);
    }
    if (onInput)
        onInput();
}

void drawView(QTextStream& out, const ViewContent& content)
{
    const auto [columns, rows] = screenSize(content);
    // The last column is left free: writing into it makes some terminals wrap.
    const int width = std::max(1, columns - 1);
    QStringList lines{content.title.left(width), content.status.left(width)};
    lines += wrapped(QStringLiteral("%1   paired hosts: %2   %3").arg(content.keyState).arg(content.pairedHosts).arg(content.help), width);
    for (const QString& output : content.outputs)
        lines.append((QStringLiteral("out: ") + output).left(width));
    const int fixtureRows = std::max(1, rows / 3);
    const int fixtures = int(content.fixtures.size());
    const int fixturesShown = fixtures <= fixtureRows ? fixtures : fixtureRows - 1;
    for (int i = 0; i < fixturesShown; ++i)
        lines.append((QStringLiteral("rdm: ") + content.fixtures.at(i)).left(width));
    if (fixturesShown < fixtures)
        lines.append(QStringLiteral("rdm: and %1 more").arg(fixtures - fixturesShown).left(width));
    lines.append(QString());

    // Channels run down the columns of a grid as wide as the terminal, as many rows as leave room for the rest.
    const int channelColumns = std::max(1, (width + channelGap) / (channelLabelsWidth + shortestBar + longestBar / 2 + channelGap));
    const int cellWidth = (width + channelGap) / channelColumns - channelGap;
    const int barWidth = std::clamp(cellWidth - channelLabelsWidth, 1, longestBar);
    const int eventRows = std::min(int(content.events.size()), eventsKept);
    const int roomForChannels = rows - int(lines.size()) - 1 - eventRows - 1; // a blank line, events, the prompt
    const int maxChannelRows = (int(content.levels.size()) + channelColumns - 1) / channelColumns;
    const int channelRows = std::clamp(roomForChannels, 1, maxChannelRows);
    for (int row = 0; row < channelRows; ++row) {
        QString line;
        for (int column = 0; column < channelColumns; ++column) {
            const int channel = column * channelRows + row;
            if (channel >= int(content.levels.size()))
                break;
            const int level = content.levels[size_t(channel)];
            const int filled = (level * barWidth + 127) / 255;
            if (column > 0)
                line += QString(channelGap, QLatin1Char(' '));
            line += QStringLiteral("%1 ").arg(channel + 1, 3) + QString(filled, QChar(0x2588)) + QString(barWidth - filled, QChar(0x00b7))
                + QStringLiteral(" %1").arg(level, 3);
        }
        lines.append(line.left(width));
    }
    lines.append(QString());

    // The newest events that still fit above the prompt.
    const int roomForEvents = std::max(0, rows - int(lines.size()) - 1);
    const QStringList events = content.events.mid(std::max(0, int(content.events.size()) - roomForEvents));
    for (const QString& event : events)
        lines.append(event.left(width));
    // A terminal too small for even this much shows its top, title first.
    while (lines.size() > std::max(0, rows - 1))
        lines.removeLast();

    const QString clearLine = QStringLiteral("\x1b[K\n");
    out << "\x1b[H";
    for (const QString& line : qAsConst(lines))
        out << line << clearLine;
    out << (QStringLiteral("> ") + content.prompt).right(width) << "\x1b[J";
    out.flush();
}

} // namespace orvelan
