// The virtual interface's application: every event is handled with the interface's lock held.
#pragma once

#include <QCoreApplication>

#include <mutex>

namespace orvelan {

// The line's thread and the event loop share the interface's state (its device core, player, schedule and outputs).
// Taking the lock around each event's delivery covers every slot, timer and notifier the event loop runs, including
// ones added later, without each having to remember it. Recursive: an event handler may send an event of its own.
class LockedApplication : public QCoreApplication
{
    Q_OBJECT

public:
    LockedApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;
    std::recursive_mutex& stateLock() { return lock; }

private:
    std::recursive_mutex lock;
};

} // namespace orvelan
