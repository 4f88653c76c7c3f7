// No primitive here is our own: every one is libsodium's, with its constants named where they are chosen; CPace is
// the draft's own composition of them, step by step.
#include "Crypto.h"

#include "Protocol.h"

#include <QtEndian>

#include <sodium.h>

#include <algorithm>
#include <cstring>

namespace orvelan::protocol::crypto {

namespace {

// Agrees on a key from a password string and protects messages with what comes of it.
// cpaceGenerator turns the password string into a group element; each side multiplies it by a
// secret scalar to make its share, then multiplies the peer's share by the same scalar to reach
// the same point. That point and both shares are hashed into the intermediate key, from which
// confirmation tags, session keys and the session number derive. seal and unseal then use the
// session keys. Several functions report failure as an empty array, so results need checking
// before use.
constexpr char kdfContext[crypto_kdf_CONTEXTBYTES + 1] = "ORVLsess";
// The ids keep values from one master apart; two uses with the same id and size would get the same
// bytes.
constexpr quint64 hostToInterfaceKeyId = 1;
constexpr quint64 interfaceToHostKeyId = 2;
constexpr quint64 sessionNumberId = 3;
constexpr char cpaceDsi[] = "CPaceRistretto255";
constexpr int sha512BlockSize = 128;

const unsigned char* bytesOf(const QByteArray& bytes)
{
    return reinterpret_cast<const unsigned char*>(bytes.constData());
}

unsigned char* bytesOf(QByteArray& bytes)
{
    return reinterpret_cast<unsigned char*>(bytes.data());
}

// The header fields bound to the payload: if one of them changes on the way, unseal fails.
QByteArray additionalData(const Message& message)
{
    return authenticatedHeader(message.version, message.type, message.session, message.sequence);
}

// Twelve bytes: the kind, three zeros, then the counter in big-endian. A Request with counter 5
// gives 01, ten zero bytes and 05. The same kind and counter must never come twice under one key,
// since a repeated nonce breaks this cipher's secrecy and its tags.
void nonceFor(unsigned char* nonce, NonceKind kind, quint64 counter)
{
    std::memset(nonce, 0, crypto_aead_chacha20poly1305_IETF_NPUBBYTES);
    nonce[0] = static_cast<unsigned char>(kind);
    qToBigEndian<quint64>(counter, nonce + 4);
}

} // namespace

bool initialize()
{
    // The static runs sodium_init once, even with several threads, and remembers the outcome.
    // sodium_init gives 1 when it had already run, so only a negative result is failure.
    static const bool started = sodium_init() >= 0;
    return started;
}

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

// The length goes first in groups of seven bits, lowest first, with the top bit set while more
// follow: 300 becomes AC 02. The loop runs at least once, so empty input still gives one zero
// byte.
QByteArray prependLength(const QByteArray& bytes)
{
    QByteArray out;
    quint64 length = quint64(bytes.size());
    do {
        const quint8 low = quint8(length & 0x7f);
        length >>= 7;
        out.append(char(length != 0 ? low | 0x80 : low));
    } while (length != 0);
    return out + bytes;
}

// The prefixes keep the borders between parts: "ab", "c" gives 02 61 62 01 63, but "a", "bc" gives
// 01 61 02 62 63. Joined bare, both would hash alike.
QByteArray lengthValueConcat(const QList<QByteArray>& parts)
{
    QByteArray out;
    for (const QByteArray& part : parts)
        out += prependLength(part);
    return out;
}

QByteArray sha512(const QByteArray& bytes)
{
    QByteArray out(crypto_hash_sha512_BYTES, Qt::Uninitialized);
    crypto_hash_sha512(bytesOf(out), bytesOf(bytes), quint64(bytes.size()));
    return out;
}

// The init, update and final calls accept a key of any length, where libsodium's single call
// expects a fixed one.
QByteArray hmacSha256(const QByteArray& key, const QByteArray& message)
{
    QByteArray out(crypto_auth_hmacsha256_BYTES, Qt::Uninitialized);
    crypto_auth_hmacsha256_state state;
    crypto_auth_hmacsha256_init(&state, bytesOf(key), size_t(key.size()));
    crypto_auth_hmacsha256_update(&state, bytesOf(message), quint64(message.size()));
    crypto_auth_hmacsha256_final(&state, bytesOf(out));
    return out;
}

QByteArray cpaceGenerator(const QByteArray& passwordString, const QByteArray& channelIdentifier, const QByteArray& sessionId)
{
    static_assert(crypto_core_ristretto255_HASHBYTES == 2 * shareSize, "element derivation takes twice the field size");
    initialize();
    // generator_string: the zero padding fills SHA-512's first 128-byte block with the DSI and the password string.
    const QByteArray dsi(cpaceDsi);
    // The 1 is the padding's own length byte. The DSI takes 18 bytes with its prefix; an 8-byte
    // password string takes 9, so the padding is 128 - 9 - 18 - 1 = 100 and the block comes out at
    // exactly 128. A long password string fills the block itself and gets no padding.
    const int padding = int(std::max<qsizetype>(0, sha512BlockSize - prependLength(passwordString).size() - prependLength(dsi).size() - 1));
    const QByteArray hash = sha512(lengthValueConcat({dsi, passwordString, QByteArray(padding, '\0'), channelIdentifier, sessionId}));
    QByteArray generator(shareSize, Qt::Uninitialized);
    crypto_core_ristretto255_from_hash(bytesOf(generator), bytesOf(hash));
    return generator;
}

QByteArray randomScalar()
{
    initialize();
    QByteArray scalar(scalarSize, Qt::Uninitialized);
    crypto_core_ristretto255_scalar_random(bytesOf(scalar));
    return scalar;
}

// Reduces 64 bytes modulo the group's order, so the same input gives the same scalar, unlike
// randomScalar. Another input size gives an empty array.
QByteArray scalarFromHash(const QByteArray& sixtyFourBytes)
{
    if (sixtyFourBytes.size() != crypto_core_ristretto255_NONREDUCEDSCALARBYTES)
        return {};
    QByteArray scalar(scalarSize, Qt::Uninitialized);
    crypto_core_ristretto255_scalar_reduce(bytesOf(scalar), bytesOf(sixtyFourBytes));
    return scalar;
}

QByteArray cpaceShare(const QByteArray& scalar, const QByteArray& generator)
{
    // A share is the same multiplication, with the generator in place of the peer's share, and
    // fails the same way.
    return cpaceSharedPoint(scalar, generator);
}

QByteArray cpaceSharedPoint(const QByteArray& scalar, const QByteArray& peerShare)
{
    // libsodium reads fixed lengths from bare pointers, so the sizes must be right before the
    // call.
    if (!initialize() || scalar.size() != scalarSize || peerShare.size() != shareSize)
        return {};
    // libsodium refuses an encoding that is not a valid element, and a result that is the identity: both abort.
    QByteArray point(shareSize, Qt::Uninitialized);
    if (crypto_scalarmult_ristretto255(bytesOf(point), bytesOf(scalar), bytesOf(peerShare)) != 0)
        return {};
    return point;
}

// Both sides must pass the initiator's share and data first, whichever role they hold themselves;
// swapped, they would end with different keys.
QByteArray intermediateSessionKey(const QByteArray& sessionId, const QByteArray& sharedPoint, const QByteArray& initiatorShare,
                                  const QByteArray& initiatorData, const QByteArray& responderShare,
                                  const QByteArray& responderData)
{
    const QByteArray dsiIsk = QByteArray(cpaceDsi) + "_ISK";
    // Each part carries its own length, so joining three lists gives the same bytes as one long
    // list.
    return sha512(lengthValueConcat({dsiIsk, sessionId, sharedPoint}) + lengthValueConcat({initiatorShare, initiatorData})
                  + lengthValueConcat({responderShare, responderData}));
}

QByteArray confirmationTag(const QByteArray& intermediateKey, const QByteArray& sessionId, const QByteArray& share,
                           const QByteArray& associatedData)
{
    // The MAC key comes from the session id and the intermediate key, so only a side that reached
    // the same key can make or check the tag.
    const QByteArray macKey = sha512(QByteArray("CPaceMac") + sessionId + intermediateKey);
    const QByteArray message = lengthValueConcat({share, associatedData});
    QByteArray tag(crypto_auth_hmacsha512_BYTES, Qt::Uninitialized);
    crypto_auth_hmacsha512_state state;
    crypto_auth_hmacsha512_init(&state, bytesOf(macKey), size_t(macKey.size()));
    crypto_auth_hmacsha512_update(&state, bytesOf(message), quint64(message.size()));
    crypto_auth_hmacsha512_final(&state, bytesOf(tag));
    return tag;
}

bool sameTag(const QByteArray& a, const QByteArray& b, int size)
{
    // Demanding a size above 0 and an exact match keeps two empty results of failed calls from
    // counting as equal. sodium_memcmp takes the same time wherever the bytes differ.
    return size > 0 && a.size() == size && b.size() == size && sodium_memcmp(a.constData(), b.constData(), size_t(size)) == 0;
}

QByteArray keyedDigest(const QByteArray& key, const QByteArray& message)
{
    static_assert(digestSize >= crypto_generichash_BYTES_MIN && digestSize <= crypto_generichash_BYTES_MAX, "digest size");
    // A key outside BLAKE2b's limits gives an empty digest, not a weaker one.
    if (!initialize() || key.size() < int(crypto_generichash_KEYBYTES_MIN) || key.size() > int(crypto_generichash_KEYBYTES_MAX))
        return {};
    QByteArray digest(digestSize, Qt::Uninitialized);
    crypto_generichash(bytesOf(digest), size_t(digestSize), bytesOf(message), quint64(message.size()), bytesOf(key),
                       size_t(key.size()));
    return digest;
}

bool Credential::isValid() const
{
    return id.size() == credentialIdSize && secret.size() == credentialSecretSize;
}

namespace {

// ISK is 64 bytes; the KDF's master key is 32: a keyed BLAKE2b under ISK gives it.
QByteArray sessionMaster(const QByteArray& intermediateKey)
{
    static_assert(crypto_kdf_KEYBYTES == keySize, "the session master is a KDF key");
    QByteArray master(keySize, Qt::Uninitialized);
    const QByteArray label("orvelan session");
    // The label is the message and the intermediate key is the key, which ties the master to this
    // one use.
    crypto_generichash(bytesOf(master), size_t(keySize), bytesOf(label), quint64(label.size()), bytesOf(intermediateKey),
                       size_t(qMin(intermediateKey.size(), int(crypto_generichash_KEYBYTES_MAX))));
    return master;
}

// size must lie within the KDF's own limits; the callers here ask for keySize and for the smallest
// size allowed.
QByteArray derived(const QByteArray& master, quint64 id, int size)
{
    QByteArray out(size, Qt::Uninitialized);
    crypto_kdf_derive_from_key(bytesOf(out), size_t(size), id, kdfContext, bytesOf(master));
    return out;
}

} // namespace

SessionKeys deriveSessionKeys(const QByteArray& intermediateKey)
{
    if (intermediateKey.size() != intermediateKeySize)
        return {};
    const QByteArray master = sessionMaster(intermediateKey);
    return {derived(master, hostToInterfaceKeyId, keySize), derived(master, interfaceToHostKeyId, keySize)};
}

quint32 deriveSessionNumber(const QByteArray& intermediateKey)
{
    // 0 stands for failure, so a real session number must never be 0.
    if (intermediateKey.size() != intermediateKeySize)
        return 0;
    // The KDF gives no fewer bytes than this; the first four make the number, read as big-endian
    // so that both sides agree on any machine.
    const QByteArray bytes = derived(sessionMaster(intermediateKey), sessionNumberId, crypto_kdf_BYTES_MIN);
    const quint32 number = qFromBigEndian<quint32>(reinterpret_cast<const uchar*>(bytes.constData()));
    // A derived 0 becomes 1, on both sides alike, to keep it apart from failure.
    return number != 0 ? number : 1;
}

void seal(Message& message, const QByteArray& key, NonceKind kind, quint64 counter)
{
    static_assert(crypto_aead_chacha20poly1305_IETF_ABYTES == tagSize, "tag size");
    unsigned char nonce[crypto_aead_chacha20poly1305_IETF_NPUBBYTES];
    nonceFor(nonce, kind, counter);
    // Version, type, session and sequence must be final by now: changing one after sealing makes
    // unseal refuse the message.
    const QByteArray aad = additionalData(message);
    // The tag makes the payload 16 bytes longer, 100 becoming 116. The sealed size must still fit
    // maxPayload, as encode cuts off what is beyond it and the tag sits at the end.
    QByteArray sealed(message.payload.size() + tagSize, Qt::Uninitialized);
    unsigned long long sealedSize = 0;
    crypto_aead_chacha20poly1305_ietf_encrypt(reinterpret_cast<unsigned char*>(sealed.data()), &sealedSize,
                                              bytesOf(message.payload), size_t(message.payload.size()), bytesOf(aad),
                                              size_t(aad.size()), nullptr, nonce, bytesOf(key));
    sealed.resize(int(sealedSize));
    message.payload = sealed;
}

bool unseal(Message& message, const QByteArray& key, NonceKind kind, quint64 counter)
{
    // Without this a payload shorter than a tag would give a negative size below. One of exactly
    // tagSize bytes can open, to an empty payload.
    if (message.payload.size() < tagSize || key.size() != keySize)
        return false;
    unsigned char nonce[crypto_aead_chacha20poly1305_IETF_NPUBBYTES];
    nonceFor(nonce, kind, counter);
    const QByteArray aad = additionalData(message);
    // Decrypted into a separate buffer, so a refused message keeps its sealed payload.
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
