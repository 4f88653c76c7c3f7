// A chunk answered after a later one was sent reveals nothing; one unanswered when a later one is answered was lost.
#include "ChunkWindow.h"

namespace orvelan {

// Keeps account of a windowed upload but sends nothing itself. The caller sends the chunks toSend
// names, reports each to sent, and passes a reply's sequence number to answered and its chunk to
// held. A chunk neither in flight nor held is offered again, which is how lost ones are repeated.
ChunkWindow::ChunkWindow(int chunkCount, int windowSize)
    : chunks(qMax(0, chunkCount))
    , window(qMax(1, windowSize))
    , isHeld(chunks, false)
{
}

QVector<int> ChunkWindow::toSend() const
{
    QVector<bool> flying(chunks, false);
    for (const Flight& flight : flights)
        flying[flight.chunk] = true;
    QVector<int> next;
    // Chunks in flight use up the window: with a window of 4 and 3 in flight, one more is offered.
    for (int chunk = firstMissing; chunk < chunks && flights.size() + next.size() < window; ++chunk) {
        if (!isHeld[chunk] && !flying[chunk])
            next.append(chunk);
    }
    return next;
}

void ChunkWindow::sent(quint32 sequence, int chunk, qint64 atNs)
{
    if (chunk >= 0 && chunk < chunks)
        flights.insert(sequence, {chunk, atNs});
}

std::optional<ChunkWindow::Flight> ChunkWindow::answered(quint32 sequence)
{
    const auto found = flights.constFind(sequence);
    if (found == flights.cend())
        return std::nullopt;
    const Flight flight = *found;
    flights.erase(found);
    // The signed difference keeps the order across wrap-around: an answer to 2 also drops
    // 0xffffffff, which lies 3 before it.
    for (auto it = flights.begin(); it != flights.end();)
        it = qint32(it.key() - sequence) < 0 ? flights.erase(it) : std::next(it);
    return flight;
}

void ChunkWindow::held(int chunk, int contiguousChunks)
{
    const auto hold = [this](int index) {
        if (index >= 0 && index < chunks && !isHeld[index]) {
            isHeld[index] = true;
            ++heldCount;
        }
    };
    hold(chunk);
    // A count of 3 marks chunks 0, 1 and 2, even if their own replies were lost.
    for (int below = 0; below < qMin(contiguousChunks, chunks); ++below)
        hold(below);
    while (firstMissing < chunks && isHeld[firstMissing])
        ++firstMissing;
}

} // namespace orvelan
