// Records every slot of one class that a signal activates, in order and with its duration, through Qt's signal spy hooks.
#pragma once

#include <QByteArray>
#include <QList>

struct QMetaObject;

namespace SlotTrace {

// Starts recording activations of slots declared by the given class; replaces an earlier recording.
void start(const QMetaObject& ofClass);
void stop();
QList<QByteArray> activated();
// How long each activation of the slot with this signature took, in nanoseconds.
QList<qint64> durations(const QByteArray& signature);

} // namespace SlotTrace
