// Fuzzes the device core's request handling with sequences of requests from several peers, sessions included.
#include "device/DeviceCore.h"
#include "protocol/Protocol.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>

#include <cstdint>
#include <cstdlib>

using namespace orvelan;
using namespace orvelan::protocol;

// Input: records of [peer, type, flags, sequence (2), length (2), payload]. Flag bit 0 puts the current session in
// the header, so that the fuzzer reaches what lies behind a session; bit 1 sends a valid key proof for its nonce.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    DeviceCore core;
    QByteArray lastNonce[4];
    quint32 session = 0;
    size_t at = 0;
    while (size - at >= 7) {
        const int peer = data[at] % 4;
        Message request;
        request.version = version;
        request.type = data[at + 1];
        const uint8_t flags = data[at + 2];
        request.sequence = quint32(data[at + 3] << 8 | data[at + 4]);
        const size_t length = size_t(data[at + 5] << 8 | data[at + 6]) % (maxPayload + 1);
        at += 7;
        const size_t available = length <= size - at ? length : size - at;
        request.payload = QByteArray(reinterpret_cast<const char*>(data + at), int(available));
        at += available;
        if (flags & 1)
            request.session = session;
        if ((flags & 2) && request.type == Open)
            request.payload = QMessageAuthenticationCode::hash(lastNonce[peer], core.memory().key, QCryptographicHash::Sha256);
        if (flags & 4)
            request.version = flags;

        const auto reply = core.handle(peer, request);
        if (reply) {
            if (reply->payload.size() > maxPayload)
                std::abort();
            if (reply->sequence != request.sequence)
                std::abort();
            if (request.type == Hello && reply->type == replyTo(Hello))
                lastNonce[peer] = reply->payload;
            if (request.type == Open && reply->type == replyTo(Open))
                session = reply->session;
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
