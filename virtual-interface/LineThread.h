// The thread that reads a host's datagrams and makes the line's refreshes, outside the Qt event loop.
#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

namespace orvelan {

// A node's work for each frame is small; the event loop's own work around it (its timers, its notifiers, its poll
// over every descriptor it watches) was a large share of the node's CPU. This thread sleeps in one poll over the host's
// datagram sockets until a datagram comes or the next refresh is due, and does both itself, with the interface's lock
// held; the event loop keeps everything else (the USB side, the view, commands) under the same lock.
class LineThread
{
public:
    struct Work
    {
        // When the next refresh is due, on the nowUs clock; asked with the lock held, after each wake.
        std::function<qint64()> dueUs;
        // A datagram waits on this socket: take some, not necessarily all (the next poll says if more wait).
        std::function<void(int descriptor)> readDatagrams;
        // The refresh is due.
        std::function<void()> refresh;
        std::function<qint64()> nowUs;
    };

    // It looks at dueUs() again at least every longestSleepUs, whatever it was told.
    LineThread(std::recursive_mutex& lock, const QList<int>& datagramDescriptors, Work work,
               qint64 longestSleepUs = 1000000);
    ~LineThread();
    LineThread(const LineThread&) = delete;
    LineThread& operator=(const LineThread&) = delete;

    bool start();
    // Empty when the thread got a real-time priority; else why it runs at an ordinary one. Valid after start().
    QString priorityProblem() const { return priorityNote; }
    // The real-time priority it asks for (SCHED_FIFO): above every ordinary thread, below the kernel's own threads and
    // those of an audio server.
    static constexpr int realTimePriority = 10;
    // Returns once the thread has finished what it was doing and gone. Never called with the lock held: the thread
    // needs it to finish.
    void stop();
    // Something done outside the thread may have brought the next refresh forward, to wakeUs: the thread is woken to
    // look again, unless it already wakes by then. Called with the lock.
    void rescheduled(qint64 wakeUs);

private:
    void run();
    void wake();
    void raisePriority();

    std::recursive_mutex& lock;
    QList<int> descriptors;
    Work work;
    qint64 longestSleepUs;
    std::thread thread;
    int wakePipe[2] = {-1, -1};
    bool stopping = false; // under the lock
    std::atomic<qint64> sleepsUntilUs{0};
    QString priorityNote;
};

} // namespace orvelan
