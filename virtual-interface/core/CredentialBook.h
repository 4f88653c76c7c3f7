// The hosts an interface has paired with: each one's credential, and the credentials it revoked, kept for proof.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

namespace orvelan {

struct Pairing
{
    QByteArray id;     // protocol::credentialIdSize bytes
    QByteArray secret; // protocol::credentialSecretSize bytes
    QString label;     // who the host said it was
    qint64 pairedMs = 0;   // wall clock, ms since the epoch
    qint64 lastUsedMs = 0; // the last paired open, or pairedMs
};

// A revoked credential is remembered only so that its host can be told so with proof (an Unpaired error's tag).
struct RevokedPairing
{
    QByteArray id;
    QByteArray secret;
};

class CredentialBook
{
public:
    static constexpr int maxActive = 32;
    static constexpr int maxRevoked = 64;

    int count() const { return int(active.size()); }
    const Pairing* find(const QByteArray& id) const;
    const RevokedPairing* findRevoked(const QByteArray& id) const;
    // Oldest paired first, as the state file lists them.
    QList<Pairing> all() const;
    // Oldest revoked first.
    const QList<RevokedPairing>& revokedList() const { return revoked; }

    // A full book revokes its least recently used credential to make room.
    void add(const Pairing& pairing);
    void revoke(const QByteArray& id);
    // Every credential but keep (none when keep is empty).
    void revokeAllBut(const QByteArray& keep);
    void markUsed(const QByteArray& id, qint64 wallMs);
    // As a state file had them: a revoked list longer than the limit keeps its newest.
    void load(const QList<Pairing>& pairings, const QList<RevokedPairing>& revokedPairings);

private:
    void remember(const RevokedPairing& gone);

    QHash<QByteArray, Pairing> active;
    QList<RevokedPairing> revoked;
};

} // namespace orvelan
