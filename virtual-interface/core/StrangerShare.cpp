// Two token buckets, checked together: the whole share and the sender address's part of it.
#include "StrangerShare.h"

namespace orvelan {

StrangerShare::StrangerShare(Limits limits)
    : chosen(limits)
{
}

// A negative count marks a bucket never used, which starts full. Otherwise perSecond turns a
// second equals perSecond thousandths a millisecond: 40 ms at 250 adds 10000, or ten turns, capped
// at burst.
void StrangerShare::refill(Bucket& bucket, int burst, int perSecond, qint64 nowMs)
{
    const qint64 full = qint64(burst) * 1000;
    if (bucket.turnsMilli < 0)
        bucket.turnsMilli = full;
    else if (nowMs > bucket.atMs)
        bucket.turnsMilli = qMin(full, bucket.turnsMilli + (nowMs - bucket.atMs) * perSecond);
    // The time never moves back, so an earlier nowMs earns nothing and no interval is credited
    // twice.
    bucket.atMs = qMax(bucket.atMs, nowMs);
}

StrangerShare::Bucket& StrangerShare::bucketOf(const QHostAddress& from, qint64 nowMs)
{
    auto found = byAddress.find(from);
    if (found != byAddress.end())
        return *found;
    if (byAddress.size() >= rememberedAddresses) {
        // Stored counts are stale until refilled, so each bucket is brought up to nowMs before the
        // test for fullness.
        for (auto it = byAddress.begin(); it != byAddress.end();) {
            refill(*it, chosen.addressBurst, chosen.addressPerSecond, nowMs);
            if (it->turnsMilli >= qint64(chosen.addressBurst) * 1000)
                it = byAddress.erase(it);
            else
                ++it;
        }
        if (byAddress.size() >= rememberedAddresses)
            byAddress.clear();
    }
    // Inserts a bucket with turnsMilli at -1, which admit's refill then fills.
    return byAddress[from];
}

bool StrangerShare::admit(const QHostAddress& from, qint64 nowMs)
{
    refill(everyone, chosen.burst, chosen.perSecond, nowMs);
    // Tested before bucketOf, so a spent whole adds no address to the table.
    if (everyone.turnsMilli < 1000)
        return false;
    Bucket& own = bucketOf(from, nowMs);
    refill(own, chosen.addressBurst, chosen.addressPerSecond, nowMs);
    if (own.turnsMilli < 1000)
        return false;
    everyone.turnsMilli -= 1000;
    own.turnsMilli -= 1000;
    return true;
}

} // namespace orvelan
