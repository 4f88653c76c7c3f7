// Uses the signal spy callbacks that QtTest's own signal dumper uses.
#include "SlotTrace.h"

#include <QMetaMethod>
#include <QtCore/private/qobject_p.h>

namespace {

const QMetaObject* traced = nullptr;
QList<QByteArray> recorded;

void slotBegin(QObject* caller, int methodIndex, void**)
{
    if (!traced || !caller || caller->metaObject() != traced)
        return;
    if (methodIndex < traced->methodOffset())
        return;
    recorded.append(traced->method(methodIndex).methodSignature());
}

QSignalSpyCallbackSet callbacks = {nullptr, slotBegin, nullptr, nullptr};
QSignalSpyCallbackSet noCallbacks = {nullptr, nullptr, nullptr, nullptr};

} // namespace

namespace SlotTrace {

void start(const QMetaObject& ofClass)
{
    traced = &ofClass;
    recorded.clear();
    qt_register_signal_spy_callbacks(&callbacks);
}

void stop()
{
    qt_register_signal_spy_callbacks(&noCallbacks);
    traced = nullptr;
}

QList<QByteArray> activated()
{
    return recorded;
}

} // namespace SlotTrace
