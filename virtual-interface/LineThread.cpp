// One poll, one lock, one thread: the line's pace and the host's frames without the event loop's cost per wake.
#include "LineThread.h"

#include <QVector>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <system_error>
#include <unistd.h>

namespace orvelan {

LineThread::LineThread(std::recursive_mutex& interfaceLock, const QList<int>& datagramDescriptors, Work threadWork,
                       qint64 longestSleep)
    : lock(interfaceLock)
    , descriptors(datagramDescriptors)
    , work(std::move(threadWork))
    , longestSleepUs(longestSleep)
{
}

LineThread::~LineThread()
{
    stop();
    for (int descriptor : wakePipe) {
        if (descriptor >= 0)
            ::close(descriptor);
    }
}

bool LineThread::start()
{
    if (thread.joinable() || ::pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    try {
        thread = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        return false;
    }
    raisePriority();
    return true;
}

// On a busy machine an ordinary thread waits behind every other runnable one for its turn, and the line's pace shows
// it. A real-time policy is what Linux offers against that, where the process may have one: as root, with
// CAP_SYS_NICE, or up to its RLIMIT_RTPRIO (systemd's LimitRTPRIO=, limits.conf's rtprio). The thread sleeps between
// frames and reads a bounded batch per wake, and the kernel keeps a share of every second for ordinary threads.
void LineThread::raisePriority()
{
    sched_param parameters{};
    parameters.sched_priority = realTimePriority;
    int failure = ::pthread_setschedparam(thread.native_handle(), SCHED_FIFO, &parameters);
    rlimit limit{};
    if (failure == EPERM && ::getrlimit(RLIMIT_RTPRIO, &limit) == 0 && limit.rlim_cur > 0
        && limit.rlim_cur < rlim_t(realTimePriority)) {
        parameters.sched_priority = int(limit.rlim_cur);
        failure = ::pthread_setschedparam(thread.native_handle(), SCHED_FIFO, &parameters);
    }
    if (failure == 0) {
        priorityNote.clear();
        return;
    }
    priorityNote = failure == EPERM
        ? QStringLiteral("the system grants this process no real-time priority (RLIMIT_RTPRIO %1)")
              .arg(::getrlimit(RLIMIT_RTPRIO, &limit) == 0 ? QString::number(quint64(limit.rlim_cur)) : QStringLiteral("unknown"))
        : QString::fromLocal8Bit(std::strerror(failure));
}

void LineThread::stop()
{
    if (!thread.joinable())
        return;
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        stopping = true;
    }
    wake();
    thread.join();
}

void LineThread::rescheduled(qint64 wakeUs)
{
    if (thread.joinable() && std::this_thread::get_id() != thread.get_id() && wakeUs < sleepsUntilUs.load())
        wake();
}

void LineThread::wake()
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t ignored = ::write(wakePipe[1], &byte, 1);
}

void LineThread::run()
{
    QVector<pollfd> watched{{wakePipe[0], POLLIN, 0}};
    for (int descriptor : qAsConst(descriptors))
        watched.append({descriptor, POLLIN, 0});
    std::unique_lock<std::recursive_mutex> guard(lock);
    while (!stopping) {
        const qint64 nowUs = work.nowUs();
        const qint64 sleepUs = std::clamp<qint64>(work.dueUs() - nowUs, 0, longestSleepUs);
        // Told before the lock goes: a change made from now on sees when the thread wakes.
        sleepsUntilUs.store(nowUs + sleepUs);
        guard.unlock();
        const timespec timeout{time_t(sleepUs / 1000000), long(sleepUs % 1000000) * 1000};
        const int ready = ::ppoll(watched.data(), nfds_t(watched.size()), &timeout, nullptr);
        if (ready > 0 && (watched[0].revents & POLLIN)) {
            char drained[64];
            while (::read(wakePipe[0], drained, sizeof drained) > 0) {
            }
        }
        guard.lock();
        if (stopping)
            break;
        for (int k = 1; ready > 0 && k < watched.size(); ++k) {
            if (watched[k].revents != 0)
                work.readDatagrams(watched[k].fd);
        }
        if (work.nowUs() >= work.dueUs())
            work.refresh();
    }
}

} // namespace orvelan
