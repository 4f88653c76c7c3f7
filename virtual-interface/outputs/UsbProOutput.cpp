// POSIX termios, not QtSerialPort: the virtual interface stays free of the host's serial stack.
#include "UsbProOutput.h"

#include "UsbPro.h"
#include "protocol/Rdm.h"

#include <QFile>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace orvelan {

namespace {

constexpr int reopenIntervalMs = 1000;
// A widget that answers does so at once; one that does not is asked a few times, then left alone.
constexpr int askIntervalMs = 250;
constexpr int asksAtMost = 8;
constexpr int answerBytesKept = 1024;
// A widget says label 12 within milliseconds of a request; one that says nothing has gone. Shorter than the
// controller's own wait, so that the line is free again before the controller tries once more.
constexpr int rdmAnswerTimeoutMs = 300;

} // namespace

UsbProOutput::UsbProOutput(const QString& widgetPath, QObject* parent)
    : QObject(parent)
    , path(widgetPath)
    , reopenTimer(new QTimer(this))
    , askTimer(new QTimer(this))
    , rdmTimer(new QTimer(this))
{
    rdmTimer->setSingleShot(true);
    connect(rdmTimer, &QTimer::timeout, this, &UsbProOutput::rdmDone);
    reopenTimer->setInterval(reopenIntervalMs);
    connect(reopenTimer, &QTimer::timeout, this, &UsbProOutput::retry);
    askTimer->setInterval(askIntervalMs);
    connect(askTimer, &QTimer::timeout, this, &UsbProOutput::askForParameters);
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

// Raw before the first byte goes out (no output processing, whose newline translation would add bytes to a frame),
// and local: the widget has no carrier to wait for. Each open starts with the widget's timings: a widget plugged in
// again, or another one, must get them before its first frame.
bool UsbProOutput::open()
{
    const int opened = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (opened < 0)
        return false;
    termios settings{};
    if (::tcgetattr(opened, &settings) == 0) {
        ::cfmakeraw(&settings);
        settings.c_cflag |= CLOCAL | CREAD;
        ::cfsetispeed(&settings, B115200);
        ::cfsetospeed(&settings, B115200);
        ::tcsetattr(opened, TCSANOW, &settings);
    }
    descriptor = opened;
    // What was left for the previous connection belongs to it.
    pending = parameters;
    received.clear();
    writePending();
    if (!isOpen())
        return false;
    answers = new QSocketNotifier(descriptor, QSocketNotifier::Read, this);
    connect(answers, &QSocketNotifier::activated, this, &UsbProOutput::readAnswers);
    asked = 0;
    askTimer->start();
    return true;
}

void UsbProOutput::close()
{
    // Perhaps from within its own signal: let go later.
    if (answers) {
        answers->setEnabled(false);
        answers->deleteLater();
    }
    answers = nullptr;
    askTimer->stop();
    if (descriptor >= 0)
        ::close(descriptor);
    descriptor = -1;
}

void UsbProOutput::askForParameters()
{
    if (!isOpen() || ++asked > asksAtMost) {
        askTimer->stop();
        return;
    }
    pending += usbpro::parametersRequest();
    writePending();
}

void UsbProOutput::readAnswers()
{
    char chunk[512];
    const ssize_t got = ::read(descriptor, chunk, sizeof chunk);
    if (got <= 0) {
        // Nothing more will come (a hang-up is found by the next write): stop watching rather than spin.
        if (got == 0 || (errno != EAGAIN && errno != EINTR))
            answers->setEnabled(false);
        return;
    }
    received.append(chunk, int(got));
    if (received.size() > answerBytesKept)
        received.remove(0, received.size() - answerBytesKept);
    quint8 label = 0;
    QByteArray data;
    while (usbpro::takeMessage(received, label, data)) {
        if (label == usbpro::labelReceivedDmx || label == usbpro::labelRdmTimeout)
            rdmReceived(label, data);
        if (label != usbpro::labelGetParameters)
            continue;
        askTimer->stop();
        if (!usbpro::reportsParameters(data, parameters)) {
            pending += parameters;
            writePending();
        }
    }
}

void UsbProOutput::transact(const QByteArray& packet, Answer answered)
{
    start();
    if (!isOpen() || rdmWaiting) {
        QTimer::singleShot(0, this, [answered] { answered({}); });
        return;
    }
    rdmWaiting = RdmExchange{std::move(answered), usbpro::isDiscoveryBranch(packet), {}};
    rdmTimer->start(rdmAnswerTimeoutMs);
    // Like the timings, never skipped for want of room.
    pending += usbpro::rdmMessage(packet);
    writePending();
}

void UsbProOutput::rdmReceived(quint8 label, const QByteArray& data)
{
    if (!rdmWaiting)
        return;
    if (label == usbpro::labelRdmTimeout) {
        rdmDone();
        return;
    }
    if (data.isEmpty())
        return;
    const bool good = data.at(0) == 0;
    const QByteArray bytes = data.mid(1);
    if (rdmWaiting->discovery) {
        // Answers that met on the line may reach the widget as a framing error: that is something, not silence.
        if (rdmWaiting->held.isEmpty())
            rdmWaiting->held = good && !bytes.isEmpty() ? bytes : QByteArray(1, '\0');
        return;
    }
    // DMX the widget received from the line is not the answer.
    if (good && (bytes.isEmpty() || quint8(bytes.at(0)) != rdm::startCode))
        return;
    rdm::Packet response;
    if (good && rdm::decodePacket(bytes, response) == rdm::DecodeResult::Ok) {
        rdmWaiting->held = bytes;
        rdmDone();
        return;
    }
    // Cut short or garbled: the widget follows it with label 12, which must not be taken for the next request's.
    rdmWaiting->held = bytes.isEmpty() ? QByteArray(1, '\0') : bytes;
}

void UsbProOutput::rdmDone()
{
    if (!rdmWaiting)
        return;
    rdmTimer->stop();
    const Answer answered = std::move(rdmWaiting->answered);
    const QByteArray held = rdmWaiting->held;
    rdmWaiting.reset();
    answered(held);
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

qint64 UsbProOutput::write(const char* bytes, qint64 size)
{
    if (descriptor < 0)
        return -1;
    const ssize_t written = ::write(descriptor, bytes, size_t(size));
    if (written >= 0)
        return written;
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
        return 0;
    gone();
    return -1;
}

bool UsbProOutput::writePending()
{
    while (!pending.isEmpty()) {
        const qint64 written = write(pending.constData(), pending.size());
        if (written <= 0)
            return false;
        pending.remove(0, int(written));
    }
    return true;
}

// A widget that is unplugged fails the write: the interface goes on, and tries the port again every second.
void UsbProOutput::gone()
{
    const QString reason = QString::fromLocal8Bit(std::strerror(errno));
    close();
    if (!goneTold && onNotice)
        onNotice(QStringLiteral("USB Pro widget at %1 is gone (%2); the interface goes on and tries it every second")
                     .arg(path, reason));
    goneTold = true;
    reopenTimer->start();
}

void UsbProOutput::send(int universe, const UniverseLevels& levels)
{
    // A widget drives one line: the interface's first universe.
    start();
    if (universe != 0 || !writePending())
        return;
    // A frame that finds the port full is skipped whole: the next refresh carries the levels again.
    const QByteArray frame = usbpro::dmxMessage(QByteArray(reinterpret_cast<const char*>(levels.data()), int(levels.size())));
    const qint64 written = write(frame.constData(), frame.size());
    if (written > 0 && written < frame.size())
        pending = frame.mid(int(written));
}

void UsbProOutput::timingsChanged(const lxDmxConfig& timings)
{
    parameters = usbpro::parametersMessage(timings);
    // The first call opens the port, which sends them.
    if (started && isOpen()) {
        pending += parameters;
        writePending();
    }
    start();
}

} // namespace orvelan
