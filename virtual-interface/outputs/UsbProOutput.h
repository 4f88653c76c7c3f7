// A USB Pro DMX widget on a serial port: opened raw, its timing set, reopened when it comes back after unplugging.
#pragma once

#include "DmxOutput.h"

#include <QObject>

class QTimer;

namespace orvelan {

class UsbProOutput : public QObject, public DmxOutput
{
    Q_OBJECT

public:
    explicit UsbProOutput(const QString& path, QObject* parent = nullptr);
    ~UsbProOutput() override;

    void send(int universe, const UniverseLevels& levels) override;
    QString destination() const override;
    void timingsChanged(const lxDmxConfig& timings) override;

    bool isOpen() const { return descriptor >= 0; }

private:
    void start();
    bool open();
    void close();
    bool write(const QByteArray& bytes);
    void retry();

    QString path;
    int descriptor = -1;
    QTimer* reopenTimer;
    QByteArray parameters;
    bool goneTold = false;
    bool started = false;
};

} // namespace orvelan
