// An RDM clock a test moves itself: what is asked for later runs in time order as the test lets it, never by waiting.
#pragma once

#include "rdm/RdmClock.h"

#include <functional>
#include <map>
#include <utility>

namespace orvelan {

class ManualRdmClock : public RdmClock
{
public:
    qint64 nowMs() const override { return now; }
    void after(qint64 ms, std::function<void()> work) override { due.emplace(std::make_pair(now + ms, ++order), std::move(work)); }

    // Runs what is due, earliest first, time moving to each, until finished() says so or nothing is left; false when
    // maxSteps ran out first (a loop that never ends).
    bool runUntil(const std::function<bool()>& finished, int maxSteps = 2000000)
    {
        for (int step = 0; step < maxSteps; ++step) {
            if (finished())
                return true;
            if (due.empty())
                return finished();
            const auto first = due.begin();
            now = std::max(now, first->first.first);
            const std::function<void()> work = std::move(first->second);
            due.erase(first);
            work();
        }
        return false;
    }
    bool runOut() { return runUntil([this] { return due.empty(); }); }

private:
    qint64 now = 0;
    quint64 order = 0;
    std::map<std::pair<qint64, quint64>, std::function<void()>> due;
};

} // namespace orvelan
