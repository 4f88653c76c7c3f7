// The interface a command works on, opened from its options and closed when the command is done with it.
#pragma once

#include "Command.h"

#include "orvelan/Session.h"

#include <optional>

namespace cli {

class OpenedInterface
{
public:
    // Opens the target; failed() says why it could not.
    explicit OpenedInterface(const Target& target);
    // Closes the session, whichever way the command ends.
    ~OpenedInterface();
    OpenedInterface(const OpenedInterface&) = delete;
    OpenedInterface& operator=(const OpenedInterface&) = delete;

    std::optional<Failed> failed() const { return openFailure; }
    orvelan::Session& session() { return opened; }
    // A failed call as the command's one line: what was being done, and the library's reason.
    Failed failure(const QString& what) const;

private:
    orvelan::Session opened;
    std::optional<Failed> openFailure;
};

} // namespace cli
