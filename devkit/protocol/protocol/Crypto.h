// The key's protection, all of it from libsodium: CPace on ristretto255, session keys and AEAD.
#pragma once

#include "Message.h"
#include "Protocol.h"

#include <QByteArray>
#include <QList>

namespace orvelan::protocol::crypto {

constexpr int nonceSize = 32;
constexpr int keySize = 32;
constexpr int tagSize = 16;

// False only when libsodium cannot start; every other call here needs it started.
bool initialize();

QByteArray randomBytes(int count);
quint32 randomNumber();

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
// Constant time; both must be size bytes long.
bool sameTag(const QByteArray& a, const QByteArray& b, int size = confirmationSize);

// BLAKE2b-256 under a 32-byte key (crypto_generichash): the tags of a paired Hello and of a revoked credential.
constexpr int digestSize = 32;
QByteArray keyedDigest(const QByteArray& key, const QByteArray& message);

QByteArray sha512(const QByteArray& bytes);
QByteArray hmacSha256(const QByteArray& key, const QByteArray& message);

// What Pair gives a host: an id that names it to the interface and a secret that proves it, both random.
struct Credential
{
    QByteArray id;
    QByteArray secret;
    bool isValid() const;
};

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
