// Output through a running olad with OLA's own streaming client: every device OLA drives becomes an output.
#pragma once

#include "DmxOutput.h"

#include <QObject>

#include <array>
#include <memory>

class QTimer;

namespace ola::client {
class StreamingClient;
}

namespace orvelan {

class OlaOutput : public QObject, public DmxOutput
{
    Q_OBJECT

public:
    // universes: the OLA universe of interface universe 0 and 1 (-1: not sent).
    OlaOutput(std::array<int, 2> universes, QObject* parent = nullptr);
    ~OlaOutput() override;

    void send(int universe, const UniverseLevels& levels) override;
    QString destination() const override;

    bool isConnected() const { return connected; }

private:
    void connectToOlad();
    void lost();

    std::array<int, 2> universes;
    std::unique_ptr<ola::client::StreamingClient> client;
    QTimer* reconnectTimer;
    bool connected = false;
    bool started = false;
    bool missingTold = false;
};

} // namespace orvelan
