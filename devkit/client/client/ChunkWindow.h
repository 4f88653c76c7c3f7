// Which show chunks an upload sends next and which it has lost: selective repeat over a window, without any I/O.
#pragma once

#include <QHash>
#include <QVector>

#include <optional>

namespace orvelan {

class ChunkWindow
{
public:
    ChunkWindow(int chunkCount, int window);

    // The lowest chunks neither held nor in flight, as many as the window has room for; each is then in flight
    // once sent() is told its sequence number.
    QVector<int> toSend() const;
    void sent(quint32 sequence, int chunk, qint64 atNs);
    bool inFlight(quint32 sequence) const { return flights.contains(sequence); }

    // A reply to sequence: when its flight is known, that chunk is no longer in flight, and every request sent before
    // it and still unanswered was lost (its chunk goes again). Returns that flight: its chunk and when it was sent.
    struct Flight
    {
        int chunk;
        qint64 sentAtNs;
    };
    std::optional<Flight> answered(quint32 sequence);
    // The interface holds this chunk, and every chunk below contiguousChunks.
    void held(int chunk, int contiguousChunks);
    // Nothing came back in a round: everything in flight is presumed lost.
    void roundLost() { flights.clear(); }
    bool complete() const { return heldCount == chunks; }

private:
    int chunks;
    int window;
    QVector<bool> isHeld;
    int heldCount = 0;
    int firstMissing = 0;
    QHash<quint32, Flight> flights; // by sequence number
};

} // namespace orvelan
