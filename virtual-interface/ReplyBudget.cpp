// Fixed one-second windows: simple, and a sender held back waits at most one window.
#include "ReplyBudget.h"

namespace orvelan {

// An answer needs room in two windows, the sender's own and the one shared by all senders.
ReplyBudget::ReplyBudget(int perSenderLimit, int totalLimit, int rememberedSenders)
    : perSender(perSenderLimit)
    , total(totalLimit)
    , remembered(rememberedSenders)
{
}

bool ReplyBudget::allow(quint32 sender, qint64 nowMs)
{
    const auto renew = [nowMs](Window& window) {
        // A clock that stepped back renews too; otherwise the window would stay closed until time
        // caught up.
        if (nowMs - window.startMs >= windowMs || nowMs < window.startMs) {
            window.startMs = nowMs;
            window.answered = 0;
        }
    };
    auto known = senders.find(sender);
    if (known == senders.end()) {
        // A sender pushed out here starts afresh when it returns; only the shared window still
        // counts its earlier answers.
        if (senders.size() >= remembered) {
            auto oldest = senders.begin();
            for (auto it = senders.begin(); it != senders.end(); ++it) {
                if (it->lastHeardMs < oldest->lastHeardMs)
                    oldest = it;
            }
            senders.erase(oldest);
        }
        known = senders.insert(sender, Window{nowMs, 0, nowMs});
    }
    known->lastHeardMs = nowMs;
    renew(*known);
    renew(all);
    // A refusal uses up neither window: with perSender 2, a sender's third request costs the
    // others nothing.
    if (known->answered >= perSender || all.answered >= total)
        return false;
    ++known->answered;
    ++all.answered;
    return true;
}

} // namespace orvelan
