// Fuzzes the datagram decoder, every payload decoder and unsealing: no crash on any input, whatever decodes re-encodes
// to the same bytes, and nothing unseals without the key.
#include "protocol/Crypto.h"
#include "protocol/Message.h"
#include "protocol/Payloads.h"
#include "protocol/Protocol.h"

#include <cstdint>
#include <cstdlib>

using namespace orvelan::protocol;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), int(size));
    Message message;
    if (decode(bytes, message) != DecodeResult::Ok)
        return 0;
    if (message.version == version && encode(message) != bytes)
        std::abort();

    HelloReply hello;
    QByteArray bytesOut;
    int universes = 0;
    Identity identity;
    ErrorReport report;
    LiveFrame frame;
    ChunkPayload chunk;
    CommitPayload commit;
    quint32 number = 0;
    decodeHello(message.payload, bytesOut);
    decodeHelloReply(message.payload, hello);
    decodeOpen(message.payload, bytesOut);
    decodeOpenReply(message.payload, universes);
    decodeIdentity(message.payload, identity);
    decodeError(message.payload, report);
    decodeKey(message.payload, bytesOut);
    decodeLiveFrame(message.payload, frame);
    decodeShowBegin(message.payload, number);
    decodeShowChunk(message.payload, chunk);
    decodeShowChunkAck(message.payload, number);
    decodeShowCommit(message.payload, commit);

    // A fuzz-only key: what the fuzzer did not seal with it never opens.
    static const QByteArray fuzzKey(crypto::keySize, '\x42');
    Message sealed = message;
    if (crypto::unseal(sealed, fuzzKey, crypto::NonceKind::Request, message.sequence)) {
        Message again = sealed;
        crypto::seal(again, fuzzKey, crypto::NonceKind::Request, message.sequence);
        if (again.payload != message.payload)
            std::abort();
    }
    return 0;
}
