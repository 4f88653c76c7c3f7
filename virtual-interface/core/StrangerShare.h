// The share of an interface that strangers' datagrams (discovery, unpaired handshakes, strays) may take: a token
// bucket for all of them together, and a smaller one for each address, so that one flooding address leaves the
// others their turns while no number of addresses widens the whole.
#pragma once

#include <QHash>
#include <QHostAddress>

namespace orvelan {

struct StrangerLimits
{
    // A Hello costs one or two hundred microseconds, so the whole bounds the time strangers take to a fifth of a core
    // or so, however many addresses they send from.
    int burst = 100;
    int perSecond = 1000;
    // One address takes at most a quarter: a host that opens the interface a few times a second needs a handful.
    int addressBurst = 25;
    int addressPerSecond = 250;
};

class StrangerShare
{
public:
    using Limits = StrangerLimits;

    explicit StrangerShare(Limits limits = {});

    // Whether a datagram from this address may take its turn at nowMs (milliseconds of a monotonic clock, handed in);
    // a turn is taken from both buckets, or from neither.
    bool admit(const QHostAddress& from, qint64 nowMs);

    // Addresses with turns owed that are remembered; beyond them, those whose bucket is whole again are forgotten
    // (nothing is lost by that), and if none is, all of them.
    static constexpr int rememberedAddresses = 1024;

private:
    // Turns in hand in thousandths, so that a millisecond's rate is whole, as of atMs.
    struct Bucket
    {
        qint64 turnsMilli = -1;
        qint64 atMs = 0;
    };
    static void refill(Bucket& bucket, int burst, int perSecond, qint64 nowMs);
    Bucket& bucketOf(const QHostAddress& from, qint64 nowMs);

    Limits chosen;
    Bucket everyone;
    QHash<QHostAddress, Bucket> byAddress;
};

} // namespace orvelan
