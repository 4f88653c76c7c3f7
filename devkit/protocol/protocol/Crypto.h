// The key's protection, all of it from libsodium: CPace on ristretto255, session keys, AEAD, and the Argon2id form
// of the key an interface keeps at rest.
#pragma once

#include "Message.h"

#include <QByteArray>
#include <QList>

namespace orvelan::protocol::crypto {

constexpr int nonceSize = 32;
constexpr int saltSize = 16;
constexpr int keySize = 32;
constexpr int tagSize = 16;

// Argon2id's cost of the form of the key an interface keeps at rest; never sent, never computed by a host.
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
// What an interface accepts as its own setting: enough to stay Argon2id, never enough to exhaust it.
bool acceptableStretch(const StretchParams& params);

// False only when libsodium cannot start; every other call here needs it started.
bool initialize();

QByteArray randomBytes(int count);
quint32 randomNumber();

// The key as it keys everything else; empty on failure (out of memory).
QByteArray stretchKey(const QByteArray& key, const QByteArray& salt, const StretchParams& params);

// CPace (the CFRG draft "CPace, a balanced composable PAKE"), suite ristretto255 with SHA-512. Each function is
// the draft's own step, so that the draft's test vectors check it; an empty result means abort.
constexpr int shareSize = 32;        // an encoded ristretto255 element
constexpr int scalarSize = 32;
constexpr int intermediateKeySize = 64;
constexpr int confirmationSize = 64; // HMAC-SHA512

// prepend_len and lv_cat: each part preceded by its length in LEB128.
QByteArray prependLength(const QByteArray& bytes);
QByteArray lengthValueConcat(const QList<QByteArray>& parts);
// The generator for a password-related string, channel identifier and session id: an encoded element.
QByteArray cpaceGenerator(const QByteArray& passwordString, const QByteArray& channelIdentifier, const QByteArray& sessionId);
QByteArray randomScalar();
// A scalar as a deterministic function of 64 secret bytes (reduced modulo the group order).
QByteArray scalarFromHash(const QByteArray& sixtyFourBytes);
// scalar_mult: the share a party sends; scalar_mult_vfy: the shared point, empty for an invalid share or the identity.
QByteArray cpaceShare(const QByteArray& scalar, const QByteArray& generator);
QByteArray cpaceSharedPoint(const QByteArray& scalar, const QByteArray& peerShare);
// ISK in the initiator-responder order: H(lv_cat(DSI || "_ISK", sid, K) || lv_cat(Ya, ADa) || lv_cat(Yb, ADb)).
QByteArray intermediateSessionKey(const QByteArray& sessionId, const QByteArray& sharedPoint, const QByteArray& initiatorShare,
                                  const QByteArray& initiatorData, const QByteArray& responderShare,
                                  const QByteArray& responderData);
// Explicit key confirmation as the draft suggests: mac_key = H("CPaceMac" || sid || ISK), tag = HMAC(mac_key,
// lv_cat(own share, own associated data)).
QByteArray confirmationTag(const QByteArray& intermediateKey, const QByteArray& sessionId, const QByteArray& share,
                           const QByteArray& associatedData);
// Constant time.
bool sameTag(const QByteArray& a, const QByteArray& b);

QByteArray sha512(const QByteArray& bytes);
QByteArray hmacSha256(const QByteArray& key, const QByteArray& message);

struct SessionKeys
{
    QByteArray hostToInterface;
    QByteArray interfaceToHost;
    bool isValid() const { return hostToInterface.size() == keySize && interfaceToHost.size() == keySize; }
};
// Both directions' keys and the session number, all from ISK; the number is never 0.
SessionKeys deriveSessionKeys(const QByteArray& intermediateKey);
quint32 deriveSessionNumber(const QByteArray& intermediateKey);

// What makes each sealed message's nonce unique under its key: the kind, then a 64-bit counter (the request's
// sequence number, or a live frame's counter).
enum class NonceKind : quint8 { Request = 1, LiveFrame = 2, Reply = 3 };

// Encrypts the payload and appends its tag; the header (all but the length) is authenticated with it.
void seal(Message& message, const QByteArray& key, NonceKind kind, quint64 counter);
// Checks the tag and decrypts in place; false (message untouched) for anything forged, altered or cut.
bool unseal(Message& message, const QByteArray& key, NonceKind kind, quint64 counter);

} // namespace orvelan::protocol::crypto
