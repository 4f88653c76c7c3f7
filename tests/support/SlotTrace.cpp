// Uses the signal spy callbacks that QtTest's own signal dumper uses.
#include "SlotTrace.h"

#include <QElapsedTimer>
#include <QMetaMethod>
#include <QtCore/private/qobject_p.h>

namespace {

// Records slot activations through Qt's process-wide signal spy hooks. While start() has the
// callbacks registered, slotBegin adds an entry with its start time and slotEnd fills in the
// duration, pairing the two through the stack of open indexes. stop() unhooks but keeps the
// recording, so activated() and durations() can be asked afterwards.
struct Activation
{
    QByteArray signature;
    qint64 startedNs;
    qint64 durationNs;
};

const QMetaObject* traced = nullptr;
QList<Activation> recorded;
QList<int> open; // indexes into recorded of the activations still running, innermost last
QElapsedTimer traceClock;

// Only objects of exactly this class count, and methodOffset() leaves out the methods it inherits.
bool isTraced(QObject* caller, int methodIndex)
{
    return traced && caller && caller->metaObject() == traced && methodIndex >= traced->methodOffset();
}

void slotBegin(QObject* caller, int methodIndex, void**)
{
    if (!isTraced(caller, methodIndex))
        return;
    open.append(int(recorded.size()));
    recorded.append({traced->method(methodIndex).methodSignature(), traceClock.nsecsElapsed(), -1});
}

void slotEnd(QObject* caller, int methodIndex)
{
    // A slot already running when start() was called ends without a recorded beginning.
    if (!isTraced(caller, methodIndex) || open.isEmpty())
        return;
    // Nested slots end innermost first, so an outer duration includes the inner ones.
    Activation& activation = recorded[open.takeLast()];
    activation.durationNs = traceClock.nsecsElapsed() - activation.startedNs;
}

QSignalSpyCallbackSet callbacks = {nullptr, slotBegin, nullptr, slotEnd};
QSignalSpyCallbackSet noCallbacks = {nullptr, nullptr, nullptr, nullptr};

} // namespace

namespace SlotTrace {

void start(const QMetaObject& ofClass)
{
    traced = &ofClass;
    recorded.clear();
    open.clear();
    traceClock.start();
    qt_register_signal_spy_callbacks(&callbacks);
}

void stop()
{
    qt_register_signal_spy_callbacks(&noCallbacks);
    traced = nullptr;
}

QList<QByteArray> activated()
{
    QList<QByteArray> signatures;
    for (const Activation& activation : qAsConst(recorded))
        signatures.append(activation.signature);
    return signatures;
}

QList<qint64> durations(const QByteArray& signature)
{
    QList<qint64> result;
    for (const Activation& activation : qAsConst(recorded)) {
        // A duration of -1 marks an activation that has not ended yet.
        if (activation.signature == signature && activation.durationNs >= 0)
            result.append(activation.durationNs);
    }
    return result;
}

} // namespace SlotTrace
