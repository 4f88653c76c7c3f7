// The interface a command works on, opened from its options and closed when the command is done with it.
#pragma once

#include "Command.h"

#include "orvelan/Session.h"

#include <optional>

namespace cli {

class OpenedInterface
{
public:
    // Opens the target, one that drives universe (0 or 1) when one is named; ready() says whether it did.
    explicit OpenedInterface(const Target& target, std::optional<int> universe = std::nullopt);
    // Closes the session, whichever way the command ends.
    ~OpenedInterface();
    OpenedInterface(const OpenedInterface&) = delete;
    OpenedInterface& operator=(const OpenedInterface&) = delete;

    // False, with why in failed, when the interface could not be opened or lacks the universe.
    bool ready(Failed& failed) const;
    orvelan::Session& session() { return opened; }
    // A failed call as the command's one line: what was being done, and the library's reason.
    Failed failure(const QString& what) const;

private:
    orvelan::Session opened;
    std::optional<Failed> openFailure;
};

} // namespace cli
