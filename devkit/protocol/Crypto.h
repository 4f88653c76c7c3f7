// The key's protection, all of it from libsodium: Argon2id stretching, HMAC-SHA256 proofs, session keys and AEAD.
#pragma once

#include "Message.h"

#include <QByteArray>

namespace orvelan::protocol::crypto {

constexpr int nonceSize = 32;
constexpr int saltSize = 16;
constexpr int keySize = 32;
constexpr int proofSize = 32;
constexpr int tagSize = 16;

// Argon2id's cost, chosen by the interface and sent in its Hello reply.
struct StretchParams
{
    quint32 opsLimit = 0;
    quint32 memLimitKiB = 0;
    bool operator==(const StretchParams& other) const { return opsLimit == other.opsLimit && memLimitKiB == other.memLimitKiB; }
    bool operator!=(const StretchParams& other) const { return !(*this == other); }
};

// What an interface uses unless told otherwise: 4 passes over 32 MiB, 50 ms or more per guess on a desktop CPU.
StretchParams defaultStretch();
// The cheapest libsodium allows: for tests and fuzzing only, never a real interface.
StretchParams cheapestStretch();
// What a host accepts from an interface: enough to stay Argon2id, never enough to exhaust the host.
bool acceptableStretch(const StretchParams& params);

// False only when libsodium cannot start; every other call here needs it started.
bool initialize();

QByteArray randomBytes(int count);
quint32 randomNumber();

// The key as it keys everything else; empty on failure (out of memory).
QByteArray stretchKey(const QByteArray& key, const QByteArray& salt, const StretchParams& params);

// Each side proves it holds the stretched key over both nonces and its own role; the interface proves first.
QByteArray interfaceProof(const QByteArray& stretchedKey, const QByteArray& hostNonce, const QByteArray& interfaceNonce);
QByteArray hostProof(const QByteArray& stretchedKey, const QByteArray& hostNonce, const QByteArray& interfaceNonce);
// Constant time.
bool sameProof(const QByteArray& a, const QByteArray& b);

struct SessionKeys
{
    QByteArray hostToInterface;
    QByteArray interfaceToHost;
    bool isValid() const { return hostToInterface.size() == keySize && interfaceToHost.size() == keySize; }
};
SessionKeys deriveSessionKeys(const QByteArray& stretchedKey, const QByteArray& hostNonce, const QByteArray& interfaceNonce);

// What makes each sealed message's nonce unique under its key: the kind, then a 64-bit counter (the request's
// sequence number, or a live frame's counter).
enum class NonceKind : quint8 { Request = 1, LiveFrame = 2, Reply = 3 };

// Encrypts the payload and appends its tag; the header (all but the length) is authenticated with it.
void seal(Message& message, const QByteArray& key, NonceKind kind, quint64 counter);
// Checks the tag and decrypts in place; false (message untouched) for anything forged, altered or cut.
bool unseal(Message& message, const QByteArray& key, NonceKind kind, quint64 counter);

} // namespace orvelan::protocol::crypto
