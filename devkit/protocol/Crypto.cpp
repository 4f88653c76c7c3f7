// No primitive here is our own: every one is libsodium's, with its constants named where they are chosen.
#include "Crypto.h"

#include "Protocol.h"

#include <QtEndian>

#include <sodium.h>

#include <cstring>

namespace orvelan::protocol::crypto {

namespace {

// The KDF context is exactly eight bytes that libsodium reads without a terminator. The ninth
// element only holds the literal's closing zero.
constexpr char kdfContext[crypto_kdf_CONTEXTBYTES + 1] = "ORVLsess";
// The two ids must differ, since both session keys come from one master and the id is all that
// separates them. Changing either one breaks agreement with a peer still using the old value.
constexpr quint64 hostToInterfaceKeyId = 1;
constexpr quint64 interfaceToHostKeyId = 2;
constexpr int headerAuthenticated = 14; // magic, version, type, session, sequence: the header but its length
// This is 262144 KiB, or 256 MiB, the most memory acceptableStretch lets a single stretch ask for.
constexpr quint32 maxMemLimitKiB = 256 * 1024;
constexpr quint32 maxOpsLimit = 16;

const unsigned char* bytesOf(const QByteArray& bytes)
{
    return reinterpret_cast<const unsigned char*>(bytes.constData());
}

QByteArray hmac(const QByteArray& key, const char* label, const QByteArray& hostNonce, const QByteArray& interfaceNonce)
{
    QByteArray out(proofSize, Qt::Uninitialized);
    crypto_auth_hmacsha256_state state;
    crypto_auth_hmacsha256_init(&state, bytesOf(key), size_t(key.size()));
    // The added one hashes the label's closing zero too, which marks where the label ends and the
    // nonces begin.
    crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char*>(label), std::strlen(label) + 1);
    crypto_auth_hmacsha256_update(&state, bytesOf(hostNonce), size_t(hostNonce.size()));
    crypto_auth_hmacsha256_update(&state, bytesOf(interfaceNonce), size_t(interfaceNonce.size()));
    crypto_auth_hmacsha256_final(&state, reinterpret_cast<unsigned char*>(out.data()));
    return out;
}

// Builds the bytes that seal and unseal authenticate but leave readable: magic at 0, version at 4,
// type at 5, session at 6 and sequence at 10, ending at 14. These fields must be final before seal
// runs, because any later change makes unseal fail.
QByteArray additionalData(const Message& message)
{
    QByteArray data(headerAuthenticated, Qt::Uninitialized);
    uchar* out = reinterpret_cast<uchar*>(data.data());
    std::memcpy(out, magic, sizeof magic);
    out[4] = message.version;
    out[5] = message.type;
    qToBigEndian<quint32>(message.session, out + 6);
    qToBigEndian<quint32>(message.sequence, out + 10);
    return data;
}

// Byte 0 is the kind, bytes 1 to 3 stay zero and bytes 4 to 11 hold the counter, so counter 258
// ends in 01 02. A kind and counter pair must never repeat under one key, or the cipher's
// protection is lost.
void nonceFor(unsigned char* nonce, NonceKind kind, quint64 counter)
{
    std::memset(nonce, 0, crypto_aead_chacha20poly1305_IETF_NPUBBYTES);
    nonce[0] = static_cast<unsigned char>(kind);
    qToBigEndian<quint64>(counter, nonce + 4);
}

} // namespace

StretchParams defaultStretch()
{
    return {4, 32 * 1024};
}

StretchParams cheapestStretch()
{
    return {quint32(crypto_pwhash_OPSLIMIT_MIN), quint32(crypto_pwhash_MEMLIMIT_MIN / 1024)};
}

bool acceptableStretch(const StretchParams& params)
{
    // The product is taken in 64 bits because 4194304 KiB times 1024 would wrap to zero in 32.
    return params.opsLimit >= crypto_pwhash_OPSLIMIT_MIN && params.opsLimit <= maxOpsLimit
        && quint64(params.memLimitKiB) * 1024 >= crypto_pwhash_MEMLIMIT_MIN && params.memLimitKiB <= maxMemLimitKiB;
}

bool initialize()
{
    // sodium_init returns 0 the first time and 1 if already done, so only a negative result is
    // failure. The static keeps the first outcome, and a failure is not retried.
    static const bool started = sodium_init() >= 0;
    return started;
}

// The count must not be negative, as it is cast to an unsigned size.
QByteArray randomBytes(int count)
{
    initialize();
    QByteArray bytes(count, Qt::Uninitialized);
    randombytes_buf(bytes.data(), size_t(count));
    return bytes;
}

quint32 randomNumber()
{
    initialize();
    return randombytes_random();
}

// Runs Argon2id, so the same key, salt and limits always give the same result. An empty array
// means failure: libsodium did not start, the salt has the wrong size, the limits are out of
// range, or the hash itself failed, for example for lack of memory. An empty key is accepted.
QByteArray stretchKey(const QByteArray& key, const QByteArray& salt, const StretchParams& params)
{
    if (!initialize() || salt.size() != saltSize || !acceptableStretch(params))
        return {};
    QByteArray out(keySize, Qt::Uninitialized);
    const char empty = 0;
    if (crypto_pwhash(reinterpret_cast<unsigned char*>(out.data()), size_t(keySize), key.isEmpty() ? &empty : key.constData(),
                      size_t(key.size()), bytesOf(salt), params.opsLimit, size_t(params.memLimitKiB) * 1024,
                      crypto_pwhash_ALG_ARGON2ID13)
        != 0)
        return {};
    return out;
}

// The label differs from the one in hostProof, so one side's proof cannot be sent back as the
// other's, even with equal nonces.
QByteArray interfaceProof(const QByteArray& stretchedKey, const QByteArray& hostNonce, const QByteArray& interfaceNonce)
{
    return hmac(stretchedKey, "orvelan interface proof", hostNonce, interfaceNonce);
}

QByteArray hostProof(const QByteArray& stretchedKey, const QByteArray& hostNonce, const QByteArray& interfaceNonce)
{
    return hmac(stretchedKey, "orvelan host proof", hostNonce, interfaceNonce);
}

bool sameProof(const QByteArray& a, const QByteArray& b)
{
    // Both sizes are checked first because sodium_memcmp reads proofSize bytes from each side, and
    // this also makes two empty arrays unequal. The comparison takes the same time wherever the
    // bytes differ.
    return a.size() == proofSize && b.size() == proofSize && sodium_memcmp(a.constData(), b.constData(), size_t(proofSize)) == 0;
}

SessionKeys deriveSessionKeys(const QByteArray& stretchedKey, const QByteArray& hostNonce, const QByteArray& interfaceNonce)
{
    static_assert(crypto_kdf_KEYBYTES == proofSize, "the session master is an HMAC-SHA256");
    const QByteArray master = hmac(stretchedKey, "orvelan session", hostNonce, interfaceNonce);
    SessionKeys keys;
    keys.hostToInterface = QByteArray(keySize, Qt::Uninitialized);
    keys.interfaceToHost = QByteArray(keySize, Qt::Uninitialized);
    crypto_kdf_derive_from_key(reinterpret_cast<unsigned char*>(keys.hostToInterface.data()), size_t(keySize),
                               hostToInterfaceKeyId, kdfContext, bytesOf(master));
    crypto_kdf_derive_from_key(reinterpret_cast<unsigned char*>(keys.interfaceToHost.data()), size_t(keySize),
                               interfaceToHostKeyId, kdfContext, bytesOf(master));
    return keys;
}

// Encrypts the payload in place and appends the tag, so 100 bytes become 116. The key must hold
// keySize bytes.
void seal(Message& message, const QByteArray& key, NonceKind kind, quint64 counter)
{
    static_assert(crypto_aead_chacha20poly1305_IETF_ABYTES == tagSize, "tag size");
    unsigned char nonce[crypto_aead_chacha20poly1305_IETF_NPUBBYTES];
    nonceFor(nonce, kind, counter);
    const QByteArray aad = additionalData(message);
    QByteArray sealed(message.payload.size() + tagSize, Qt::Uninitialized);
    unsigned long long sealedSize = 0;
    crypto_aead_chacha20poly1305_ietf_encrypt(reinterpret_cast<unsigned char*>(sealed.data()), &sealedSize,
                                              bytesOf(message.payload), size_t(message.payload.size()), bytesOf(aad),
                                              size_t(aad.size()), nullptr, nonce, bytesOf(key));
    sealed.resize(int(sealedSize));
    message.payload = sealed;
}

// Needs the same key, kind and counter that seal was given. On false the message is left as it
// was, still sealed.
bool unseal(Message& message, const QByteArray& key, NonceKind kind, quint64 counter)
{
    // A payload shorter than the tag would make the size of the opened buffer negative. One of
    // exactly tagSize bytes can still open, to an empty payload.
    if (message.payload.size() < tagSize || key.size() != keySize)
        return false;
    unsigned char nonce[crypto_aead_chacha20poly1305_IETF_NPUBBYTES];
    nonceFor(nonce, kind, counter);
    const QByteArray aad = additionalData(message);
    QByteArray opened(message.payload.size() - tagSize, Qt::Uninitialized);
    unsigned long long openedSize = 0;
    if (crypto_aead_chacha20poly1305_ietf_decrypt(reinterpret_cast<unsigned char*>(opened.data()), &openedSize, nullptr,
                                                  bytesOf(message.payload), size_t(message.payload.size()), bytesOf(aad),
                                                  size_t(aad.size()), nonce, bytesOf(key))
        != 0)
        return false;
    opened.resize(int(openedSize));
    message.payload = opened;
    return true;
}

} // namespace orvelan::protocol::crypto
