// Which RDM controller carries each universe's RDM, the first that applies: the virtual fixtures, a USB Pro widget,
// olad, an Art-Net node. The core gets each through an adapter that calls it in the event loop and answers under the
// interface's lock, since the core may ask from the line's thread.
#pragma once

#include "core/RdmController.h"

#include <QObject>

#include <array>
#include <memory>
#include <mutex>

namespace orvelan {

class RdmLines
{
public:
    // Earlier is preferred.
    enum Source { VirtualFixtures, UsbPro, Ola, ArtNet, sourceCount };
    static constexpr int universes = 2;

    // context: the object whose thread is the event loop the controllers live in. lock: the interface's, or null
    // where nothing else shares the core.
    RdmLines(QObject* context, std::recursive_mutex* lock);
    ~RdmLines();

    // A controller that can carry a universe's RDM (not owned; it outlives this).
    void offer(int universe, Source source, RdmController* controller);
    // The universe's line as the core asks it, or null when none carries RDM.
    RdmController* line(int universe) const;
    // The chosen controller itself, for the view and the log.
    RdmController* chosen(int universe) const;

private:
    class Adapter;

    QObject* context;
    std::recursive_mutex* lock;
    std::array<std::array<RdmController*, sourceCount>, universes> offered{};
    std::array<std::unique_ptr<Adapter>, universes> adapters;
};

} // namespace orvelan
