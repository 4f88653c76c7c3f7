// The adapter posts each call into the event loop when it comes from another thread (the line's thread answers
// datagrams), and takes the interface's lock around each answer it hands back, as every other event does.
#include "RdmLines.h"

#include <QMetaObject>
#include <QThread>

namespace orvelan {

class RdmLines::Adapter : public RdmController
{
public:
    Adapter(QObject* context, std::recursive_mutex* lock, RdmController* target)
        : target(target), context(context), lock(lock)
    {
    }

    void discover(RdmDiscovery mode, DiscoveryDone done) override
    {
        RdmController* line = target;
        inEventLoop([line, mode, done = locked(std::move(done))] { line->discover(mode, done); });
    }
    void send(const RdmRequest& request, RequestDone done) override
    {
        RdmController* line = target;
        inEventLoop([line, request, done = locked(std::move(done))] { line->send(request, done); });
    }
    QVector<RdmUid> knownResponders() const override { return target->knownResponders(); }
    QString describe() const override { return target->describe(); }

    RdmController* const target;

private:
    template <typename Outcome> std::function<void(const Outcome&)> locked(std::function<void(const Outcome&)> done) const
    {
        std::recursive_mutex* shared = lock;
        return [shared, done = std::move(done)](const Outcome& outcome) {
            std::unique_lock<std::recursive_mutex> held = shared ? std::unique_lock<std::recursive_mutex>(*shared)
                                                                 : std::unique_lock<std::recursive_mutex>();
            done(outcome);
        };
    }
    // Always later, never within the core's call: the contract says a controller answers after the call returns,
    // and the core is in the middle of a request.
    void inEventLoop(std::function<void()> work) const
    {
        QMetaObject::invokeMethod(context, std::move(work), Qt::QueuedConnection);
    }

    QObject* const context;
    std::recursive_mutex* const lock;
};

RdmLines::RdmLines(QObject* context, std::recursive_mutex* lock) : context(context), lock(lock) {}

RdmLines::~RdmLines() = default;

void RdmLines::offer(int universe, Source source, RdmController* controller)
{
    if (universe < 0 || universe >= universes)
        return;
    offered[size_t(universe)][size_t(source)] = controller;
    RdmController* first = nullptr;
    for (RdmController* candidate : offered[size_t(universe)]) {
        if (candidate) {
            first = candidate;
            break;
        }
    }
    std::unique_ptr<Adapter>& adapter = adapters[size_t(universe)];
    if (!first)
        adapter.reset();
    else if (!adapter || adapter->target != first)
        adapter = std::make_unique<Adapter>(context, lock, first);
}

RdmController* RdmLines::line(int universe) const
{
    return universe >= 0 && universe < universes ? adapters[size_t(universe)].get() : nullptr;
}

RdmController* RdmLines::chosen(int universe) const
{
    const Adapter* adapter = universe >= 0 && universe < universes ? adapters[size_t(universe)].get() : nullptr;
    return adapter ? adapter->target : nullptr;
}

} // namespace orvelan
