// A USB Pro DMX widget on a serial port: opened raw, its timing set, reopened when it comes back after unplugging;
// and the raw RDM line of the widgets that carry RDM.
#pragma once

#include "DmxOutput.h"
#include "rdm/RawLine.h"

#include <QObject>

#include <optional>

class QSocketNotifier;
class QTimer;

namespace orvelan {

class UsbProOutput : public QObject, public DmxOutput, public RawLine
{
    Q_OBJECT

public:
    explicit UsbProOutput(const QString& path, QObject* parent = nullptr);
    ~UsbProOutput() override;

    void send(int universe, const UniverseLevels& levels) override;
    QString destination() const override;
    void timingsChanged(const lxDmxConfig& timings) override;

    bool isOpen() const { return descriptor >= 0; }

    // RawLine: one RDM request to the widget's line at a time, answered with what the widget read back.
    void transact(const QByteArray& packet, Answer answered) override;
    QString describe() const override { return QStringLiteral("USB Pro widget at %1").arg(path); }

private:
    void start();
    bool open();
    void close();
    // Writes what must go out before any new frame; false while some of it waits for room.
    bool writePending();
    // The bytes the port took (0 when it had no room), or -1 when the widget has gone.
    qint64 write(const char* bytes, qint64 size);
    void gone();
    void retry();
    // A widget that answers is asked for its timing after each open, and given it again when it reports another: its
    // side of the line may have dropped what came before it was reading (a serial library flushes at its open).
    void askForParameters();
    void readAnswers();
    void rdmReceived(quint8 label, const QByteArray& data);
    void rdmDone();

    QString path;
    int descriptor = -1;
    QTimer* reopenTimer;
    QByteArray parameters;
    // The widget reads a byte stream: a message the port took in part is finished before anything else, and the
    // timings (label 4), unlike a frame, are never skipped for want of room.
    QByteArray pending;
    QSocketNotifier* answers = nullptr;
    QTimer* askTimer;
    int asked = 0;
    QByteArray received;
    bool goneTold = false;
    bool started = false;

    // The RDM request the widget is on: its answer so far, kept until the widget says it stopped listening.
    struct RdmExchange
    {
        Answer answered;
        bool discovery = false;
        QByteArray held;
    };
    std::optional<RdmExchange> rdmWaiting;
    QTimer* rdmTimer;
};

} // namespace orvelan
