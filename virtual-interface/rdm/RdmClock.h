// Time as the RDM controller and its lines see it: handed in, so that a test moves it itself and no test sleeps.
#pragma once

#include <QElapsedTimer>
#include <QObject>

#include <functional>

namespace orvelan {

class RdmClock
{
public:
    virtual ~RdmClock() = default;
    virtual qint64 nowMs() const = 0;
    // work runs once, from the event loop, when ms have passed: never before the call returns. Whoever asks must
    // outlive the clock or ignore a call it no longer wants (the controllers count their attempts for that).
    virtual void after(qint64 ms, std::function<void()> work) = 0;
};

// The event loop's time.
class SteadyRdmClock : public QObject, public RdmClock
{
public:
    explicit SteadyRdmClock(QObject* parent = nullptr);
    qint64 nowMs() const override { return clock.elapsed(); }
    void after(qint64 ms, std::function<void()> work) override;

private:
    QElapsedTimer clock;
};

} // namespace orvelan
