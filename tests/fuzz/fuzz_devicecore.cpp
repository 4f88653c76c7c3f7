// Fuzzes the device core's request handling with sequences of requests from several peers, the handshake and sealed
// sessions included: a fuzz-only known key lets the fuzzer prove itself and seal what it sends.
#include "device/DeviceCore.h"
#include "protocol/Crypto.h"
#include "protocol/Payloads.h"
#include "protocol/Protocol.h"

#include <cstdint>
#include <cstdlib>

using namespace orvelan;
using namespace orvelan::protocol;

namespace {

constexpr int peerCount = 4;

struct FuzzPeer
{
    QByteArray hostNonce = QByteArray(crypto::nonceSize, '\x5a');
    HelloReply challenge;
    crypto::SessionKeys keys;
    quint32 session = 0;
};

} // namespace

// Input: records of [peer, type, flags, sequence (2), length (2), payload]. Flag bit 0 puts the peer's session in the
// header and seals the payload with its keys, so that the fuzzer reaches what lies behind a session; bit 1 sends a
// valid Hello nonce, or a valid key proof for the peer's last challenge; bit 2 sends another protocol version; bit 3
// ends the peer's link afterwards; bit 4 seals with the wrong direction's key.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    DeviceIdentity identity;
    identity.stretch = crypto::cheapestStretch();
    DeviceCore core(identity, factoryMemory(), [] { return qint64(0); });
    FuzzPeer peers[peerCount];
    size_t at = 0;
    while (size - at >= 7) {
        const int peer = data[at] % peerCount;
        FuzzPeer& self = peers[peer];
        Message request;
        request.version = version;
        request.type = data[at + 1];
        const uint8_t flags = data[at + 2];
        request.sequence = quint32(data[at + 3] << 8 | data[at + 4]);
        const size_t length = size_t(data[at + 5] << 8 | data[at + 6]) % (maxPayload - crypto::tagSize + 1);
        at += 7;
        const size_t available = length <= size - at ? length : size - at;
        request.payload = QByteArray(reinterpret_cast<const char*>(data + at), int(available));
        at += available;
        if ((flags & 2) && request.type == Hello)
            request.payload = encodeHello(self.hostNonce);
        if ((flags & 2) && request.type == Open) {
            const QByteArray stretched = crypto::stretchKey(core.memory().key, self.challenge.salt, self.challenge.stretch);
            request.payload = crypto::hostProof(stretched, self.hostNonce, self.challenge.interfaceNonce);
            self.keys = crypto::deriveSessionKeys(stretched, self.hostNonce, self.challenge.interfaceNonce);
        }
        if ((flags & 1) && self.keys.isValid()) {
            request.session = self.session;
            const QByteArray& key = (flags & 16) ? self.keys.interfaceToHost : self.keys.hostToInterface;
            crypto::seal(request, key, request.type == DmxFrame ? crypto::NonceKind::LiveFrame : crypto::NonceKind::Request,
                         request.sequence);
        }
        if (flags & 4)
            request.version = flags;

        const auto reply = core.handle(peer, request);
        if (reply) {
            if (reply->payload.size() > maxPayload)
                std::abort();
            if (reply->sequence != request.sequence)
                std::abort();
            if (request.type == Hello && reply->type == replyTo(Hello) && !decodeHelloReply(reply->payload, self.challenge))
                std::abort();
            if (request.type == Open && reply->type == replyTo(Open)) {
                // An Open reply is sealed under the keys the proofs agreed, always.
                Message opened = *reply;
                if (!crypto::unseal(opened, self.keys.interfaceToHost, crypto::NonceKind::Reply, request.sequence))
                    std::abort();
                self.session = reply->session;
            }
        }
        if (flags & 8)
            core.peerGone(peer);
    }
    // A stored show always checks, and the key is always stretched.
    Show show;
    if (!core.memory().showImage.isEmpty() && decodeShow(core.memory().showImage, show) != ShowCheck::Ok)
        std::abort();
    if (core.memory().stretchedKey.size() != crypto::keySize)
        std::abort();
    return 0;
}
