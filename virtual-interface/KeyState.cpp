// An empty key is never shown as set: where the network cannot reach it, it is still open to this computer's users
// ("local only", short enough to leave the commands on the line of an 80-column terminal).
#include "KeyState.h"

namespace orvelan {

QString keyStateText(bool keyEmpty, bool reachableFromNetwork)
{
    if (!keyEmpty)
        return QStringLiteral("key: set");
    return reachableFromNetwork ? QStringLiteral("key: EMPTY - anyone on this network can open it and set a key")
                                : QStringLiteral("key: empty, local only");
}

} // namespace orvelan
