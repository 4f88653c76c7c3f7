// Lookups by id are hash lookups: a paired Hello's id is looked up before any other work.
#include "CredentialBook.h"

#include <algorithm>

namespace orvelan {

// The pointer leads into the hash itself, so use it before the next add, revoke or load.
const Pairing* CredentialBook::find(const QByteArray& id) const
{
    const auto it = active.constFind(id);
    return it == active.cend() ? nullptr : &*it;
}

const RevokedPairing* CredentialBook::findRevoked(const QByteArray& id) const
{
    // A linear scan is enough: remember() keeps at most maxRevoked entries and no id twice.
    const auto it = std::find_if(revoked.cbegin(), revoked.cend(), [&](const RevokedPairing& gone) { return gone.id == id; });
    return it == revoked.cend() ? nullptr : &*it;
}

QList<Pairing> CredentialBook::all() const
{
    QList<Pairing> list = active.values();
    // A hash has no useful order of its own; equal pairing times fall back to the id, so the list
    // comes out the same each time.
    std::sort(list.begin(), list.end(), [](const Pairing& a, const Pairing& b) {
        return a.pairedMs != b.pairedMs ? a.pairedMs < b.pairedMs : a.id < b.id;
    });
    return list;
}

void CredentialBook::add(const Pairing& pairing)
{
    // Adding an id already in the book replaces its entry, so even a full book revokes nothing.
    if (!active.contains(pairing.id) && active.size() >= maxActive) {
        const auto leastUsed = std::min_element(active.cbegin(), active.cend(), [](const Pairing& a, const Pairing& b) {
            return a.lastUsedMs < b.lastUsedMs;
        });
        revoke(leastUsed->id);
    }
    active.insert(pairing.id, pairing);
}

void CredentialBook::revoke(const QByteArray& id)
{
    const auto it = active.find(id);
    if (it == active.end())
        return;
    // Copied out before the erase, which ends the entry; add() passes an id that lives in that
    // very entry, so don't read id after it either.
    remember({it->id, it->secret});
    active.erase(it);
}

void CredentialBook::revokeAllBut(const QByteArray& keep)
{
    // all() returns a copy, so revoking inside the loop can't upset the iteration.
    for (const Pairing& pairing : all()) {
        if (pairing.id != keep)
            revoke(pairing.id);
    }
}

void CredentialBook::markUsed(const QByteArray& id, qint64 wallMs)
{
    const auto it = active.find(id);
    if (it != active.end())
        it->lastUsedMs = wallMs;
}

void CredentialBook::load(const QList<Pairing>& pairings, const QList<RevokedPairing>& revokedPairings)
{
    active.clear();
    revoked.clear();
    // Revoked ones go first: with 33 pairings, the last add() revokes one, which must land as the
    // newest.
    for (const RevokedPairing& gone : revokedPairings)
        remember(gone);
    for (const Pairing& pairing : pairings)
        add(pairing);
}

void CredentialBook::remember(const RevokedPairing& gone)
{
    // An id revoked again moves to the newest end.
    revoked.erase(std::remove_if(revoked.begin(), revoked.end(), [&](const RevokedPairing& old) { return old.id == gone.id; }),
                  revoked.end());
    revoked.append(gone);
    while (revoked.size() > maxRevoked)
        revoked.removeFirst();
}

} // namespace orvelan
