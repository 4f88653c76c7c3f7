// Fuzzes the device core's request handling with sequences of requests from several peers, the CPace handshake and
// sealed sessions included: the fuzzer knows the key, so it can confirm itself and seal what it sends.
#include "core/DeviceCore.h"
#include "protocol/Crypto.h"
#include "protocol/Handshake.h"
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
    HelloRequest hello;
    QByteArray scalar;
    HelloReply challenge;
    handshake::Outcome outcome;
    crypto::SessionKeys keys;
    quint32 session = 0;
};

} // namespace

// Input: records of [peer, type, flags, sequence (2), length (2), payload]. Flag bit 0 puts the peer's session in the
// header and seals the payload with its keys, so that the fuzzer reaches what lies behind a session; bit 1 sends a
// host's Hello (nonce and share), or its Open with the right confirmation for the peer's last challenge; bit 2 sends
// another protocol version; bit 3 ends the peer's link afterwards; bit 4 seals with the wrong direction's key; bit 5
// spoils the confirmation.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    DeviceIdentity identity;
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
        if ((flags & 2) && request.type == Hello) {
            // The fuzzer's bytes choose the nonce: the rest of the handshake follows from it, as a host would make it.
            self.hello.hostNonce = crypto::sha512(request.payload).left(crypto::nonceSize);
            self.scalar = crypto::scalarFromHash(crypto::sha512(self.hello.hostNonce));
            self.hello.hostShare = crypto::cpaceShare(self.scalar, handshake::generator(core.memory().key, self.hello.hostNonce));
            request.payload = encodeHello(self.hello);
        }
        if ((flags & 2) && request.type == Open && !self.scalar.isEmpty()) {
            self.outcome = handshake::complete(crypto::cpaceSharedPoint(self.scalar, self.challenge.interfaceShare),
                                               self.hello.hostNonce, self.hello.hostShare, self.challenge.interfaceShare,
                                               encodeIdentity(self.challenge.identity));
            // Bit 5 spoils the host's confirmation: the interface must then open nothing.
            QByteArray tag = self.outcome.hostTag;
            if ((flags & 32) && !tag.isEmpty())
                tag[0] = char(tag.at(0) ^ 1);
            request.payload = encodeOpen({self.hello.hostNonce, self.challenge.slot, self.hello.hostShare, tag});
            self.keys = self.outcome.keys;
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
                // An Open is accepted only with the host's own confirmation, and answered with the interface's.
                QByteArray tag;
                if (!(flags & 2) || (flags & 32) || !self.outcome.isValid() || reply->session != self.outcome.session
                    || !decodeOpenReply(reply->payload, tag) || !crypto::sameTag(tag, self.outcome.interfaceTag))
                    std::abort();
                self.session = reply->session;
            }
        }
        if (flags & 8)
            core.peerGone(peer);
    }
    // A stored show always checks.
    Show show;
    if (!core.memory().showImage.isEmpty() && decodeShow(core.memory().showImage, show) != ShowCheck::Ok)
        std::abort();
    return 0;
}
