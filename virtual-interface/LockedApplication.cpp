// The lock is taken in one place for the whole event loop.
#include "LockedApplication.h"

namespace orvelan {

LockedApplication::LockedApplication(int& argc, char** argv)
    : QCoreApplication(argc, argv)
{
}

bool LockedApplication::notify(QObject* receiver, QEvent* event)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    return QCoreApplication::notify(receiver, event);
}

} // namespace orvelan
