// olad may start after us or go away: one line says so, the other outputs go on, and we connect when it is there.
#include "OlaOutput.h"

#include <QTimer>

#include <ola/DmxBuffer.h>
#include <ola/Logging.h>
#include <ola/client/StreamingClient.h>

namespace orvelan {

namespace {

// Streams levels to olad and keeps the connection alive across its restarts. The first send()
// tries to connect; after a failure the timer tries again every 2 s until one succeeds. A failed
// SendDmx() leads to lost(), which discards the client and starts the timer again. Levels sent
// while client is null are dropped, not queued.
constexpr int reconnectIntervalMs = 2000;

} // namespace

OlaOutput::OlaOutput(std::array<int, 2> olaUniverses, QObject* parent)
    : QObject(parent)
    , universes(olaUniverses)
    , reconnectTimer(new QTimer(this))
{
    // OLA's own logging would print a line for every failed connection attempt.
    ola::InitLogging(ola::OLA_LOG_NONE, ola::OLA_LOG_STDERR);
    reconnectTimer->setInterval(reconnectIntervalMs);
    connect(reconnectTimer, &QTimer::timeout, this, &OlaOutput::connectToOlad);
}

OlaOutput::~OlaOutput()
{
    if (client)
        client->Stop();
}

QString OlaOutput::destination() const
{
    QStringList targets;
    for (int universe = 0; universe < 2; ++universe) {
        if (universes[size_t(universe)] >= 0)
            targets.append(QStringLiteral("universe %1 as OLA universe %2").arg(universe + 1).arg(universes[size_t(universe)]));
    }
    return QStringLiteral("OLA (olad on this machine): ") + targets.join(QStringLiteral(", "))
        + (connected ? QString() : QStringLiteral(" (olad not reached yet)"));
}

void OlaOutput::connectToOlad()
{
    ola::client::StreamingClient::Options options;
    options.auto_start = false; // never start an olad of our own
    // Held locally until Setup() succeeds, so send() never sees a client that is not connected; a
    // failed one is freed on return.
    auto candidate = std::make_unique<ola::client::StreamingClient>(options);
    if (!candidate->Setup()) {
        if (!missingTold && onNotice)
            onNotice(QStringLiteral("OLA: olad is not running here; the other outputs go on, and OLA gets the output once olad is there"));
        missingTold = true;
        reconnectTimer->start();
        return;
    }
    client = std::move(candidate);
    connected = true;
    reconnectTimer->stop();
    // A first attempt that succeeds stays silent: recovery is told only after an absence.
    if (missingTold && onNotice)
        onNotice(QStringLiteral("OLA: connected to olad"));
    missingTold = false;
}

void OlaOutput::lost()
{
    if (client)
        client->Stop();
    client.reset();
    connected = false;
    if (onNotice)
        onNotice(QStringLiteral("OLA: lost olad; connecting again once it is back"));
    // The loss notice counts as the missing one, so failed retries add no line and the next
    // success reports the connection.
    missingTold = true;
    reconnectTimer->start();
}

// Can start or stop the timer, so it has to run on this object's thread.
void OlaOutput::send(int universe, const UniverseLevels& levels)
{
    // Set once and never cleared: later attempts come from the timer alone, not from each refresh.
    if (!started) {
        started = true;
        connectToOlad();
    }
    // The range test must precede the indexing.
    if (universe < 0 || universe > 1 || universes[size_t(universe)] < 0 || !client)
        return;
    ola::DmxBuffer buffer(levels.data(), unsigned(levels.size()));
    if (!client->SendDmx(unsigned(universes[size_t(universe)]), buffer))
        lost();
}

} // namespace orvelan
