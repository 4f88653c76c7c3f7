// One way the interface's DMX reaches lights: each refresh hands every output the universes that go out.
#pragma once

#include "orvelan/Dmx.h"

#include <QString>

#include <array>
#include <functional>

namespace orvelan {

class DmxOutput
{
public:
    virtual ~DmxOutput() = default;

    // Universe 0 or 1 of the interface, as it is now; called once per refresh for each universe that goes out.
    virtual void send(int universe, const UniverseLevels& levels) = 0;
    // Where it sends, for the view and the log: "Art-Net to 10.0.0.5:6454".
    virtual QString destination() const = 0;
    // Which of the interface's universes go out changed (the I/O configuration, or a host driving the other): what
    // an output tells of itself describes those alone.
    virtual void sentUniversesChanged(const std::array<bool, 2>& sent) { Q_UNUSED(sent) }
    // The interface's DMX timings changed.
    virtual void timingsChanged(const lxDmxConfig& timings) { Q_UNUSED(timings) }
    // Whether send() may be called from a thread other than the event loop's (with the interface's lock held): true
    // for an output that only writes a plain socket, false for one driven by Qt's objects.
    virtual bool sendsFromAnyThread() const { return false; }

    // One line for each change of the output's health, never one per refresh.
    std::function<void(const QString&)> onNotice;

protected:
    // True when a send's outcome differs from the one before: a failure is told once, and the recovery once.
    bool sendingChanged(bool sent)
    {
        const bool changed = sent == sendFailing;
        sendFailing = !sent;
        return changed;
    }

private:
    bool sendFailing = false;
};

} // namespace orvelan
