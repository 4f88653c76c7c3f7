// Key handling is deliberately small: printable keys, backspace and enter; everything else is ignored.
#include "TerminalView.h"

#include <QSocketNotifier>
#include <QTextStream>

#include <unistd.h>

namespace orvelan {

namespace {

constexpr int maxPendingInput = 4096;
constexpr int channelsShown = 16;
constexpr int barWidth = 32;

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
    int newline;
    while ((newline = typed.indexOf('\n')) >= 0) {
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
    const QString clearLine = QStringLiteral("\x1b[K\n");
    out << "\x1b[H";
    out << content.title << clearLine;
    out << content.status << clearLine;
    out << content.help << clearLine;
    for (const QString& output : content.outputs)
        out << QStringLiteral("out: ") << output << clearLine;
    out << clearLine;
    for (int channel = 0; channel < channelsShown; ++channel) {
        const int level = content.levels[size_t(channel)];
        const int filled = (level * barWidth + 127) / 255;
        out << QStringLiteral("%1 ").arg(channel + 1, 3) << QString(filled, QChar(0x2588)) << QString(barWidth - filled, QChar(0x00b7))
            << QStringLiteral(" %1").arg(level, 3) << clearLine;
    }
    out << clearLine;
    for (const QString& event : content.events)
        out << event << clearLine;
    out << "> " << content.prompt << "\x1b[J";
    out.flush();
}

} // namespace orvelan
