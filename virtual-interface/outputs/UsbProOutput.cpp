// POSIX termios, not QtSerialPort: the virtual interface stays free of the host's serial stack.
#include "UsbProOutput.h"

#include "UsbPro.h"

#include <QFile>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace orvelan {

namespace {

constexpr int reopenIntervalMs = 1000;

} // namespace

UsbProOutput::UsbProOutput(const QString& widgetPath, QObject* parent)
    : QObject(parent)
    , path(widgetPath)
    , reopenTimer(new QTimer(this))
{
    reopenTimer->setInterval(reopenIntervalMs);
    connect(reopenTimer, &QTimer::timeout, this, &UsbProOutput::retry);
}

// The first use opens the port, once whoever hears the output's notices is listening.
void UsbProOutput::start()
{
    if (started)
        return;
    started = true;
    if (!open()) {
        if (onNotice)
            onNotice(QStringLiteral("USB Pro widget at %1: not there; the interface goes on and tries it every second").arg(path));
        goneTold = true;
        reopenTimer->start();
    }
}

UsbProOutput::~UsbProOutput()
{
    close();
}

QString UsbProOutput::destination() const
{
    return QStringLiteral("USB Pro widget at %1%2").arg(path, isOpen() ? QString() : QStringLiteral(" (not there yet)"));
}

bool UsbProOutput::open()
{
    const int opened = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (opened < 0)
        return false;
    termios settings{};
    if (::tcgetattr(opened, &settings) == 0) {
        ::cfmakeraw(&settings);
        ::cfsetispeed(&settings, B115200);
        ::cfsetospeed(&settings, B115200);
        ::tcsetattr(opened, TCSANOW, &settings);
    }
    descriptor = opened;
    if (!parameters.isEmpty())
        write(parameters);
    return true;
}

void UsbProOutput::close()
{
    if (descriptor >= 0)
        ::close(descriptor);
    descriptor = -1;
}

void UsbProOutput::retry()
{
    if (!open())
        return;
    reopenTimer->stop();
    goneTold = false;
    if (onNotice)
        onNotice(QStringLiteral("USB Pro widget at %1 is back: output resumes").arg(path));
}

// A widget that is unplugged fails the write: the interface goes on, and tries the port again every second.
bool UsbProOutput::write(const QByteArray& bytes)
{
    if (descriptor < 0)
        return false;
    const ssize_t written = ::write(descriptor, bytes.constData(), size_t(bytes.size()));
    if (written == bytes.size())
        return true;
    // A full buffer drops this message; the next refresh carries the levels again.
    if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return false;
    if (written >= 0)
        return false;
    const QString reason = QString::fromLocal8Bit(std::strerror(errno));
    close();
    if (!goneTold && onNotice)
        onNotice(QStringLiteral("USB Pro widget at %1 is gone (%2); the interface goes on and tries it every second")
                     .arg(path, reason));
    goneTold = true;
    reopenTimer->start();
    return false;
}

void UsbProOutput::send(int universe, const UniverseLevels& levels)
{
    // A widget drives one line: the interface's first universe.
    start();
    if (universe != 0)
        return;
    write(usbpro::dmxMessage(QByteArray(reinterpret_cast<const char*>(levels.data()), int(levels.size()))));
}

void UsbProOutput::timingsChanged(const lxDmxConfig& timings)
{
    parameters = usbpro::parametersMessage(timings);
    start();
    write(parameters);
}

} // namespace orvelan
