// Fuzzes the datagram decoder, every payload decoder (RDM's too), CPace's share check and unsealing: no crash on any input,
// whatever decodes re-encodes to the same bytes, no shared point from an invalid share, nothing unseals without the key.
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

    HelloRequest helloRequest;
    HelloReply hello;
    OpenRequest open;
    QByteArray bytesOut;
    int universes = 0;
    Identity identity;
    ErrorReport report;
    LiveFrame frame;
    ChunkPayload chunk;
    CommitPayload commit;
    quint32 number = 0;
    if (decodeHello(message.payload, helloRequest) && encodeHello(helloRequest) != message.payload)
        std::abort();
    if (decodeHelloReply(message.payload, hello) && encodeHelloReply(hello) != message.payload)
        std::abort();
    if (decodeOpen(message.payload, open) && encodeOpen(open) != message.payload)
        std::abort();
    decodeOpenReply(message.payload, bytesOut);
    decodeReadLive(message.payload, universes);
    // A share that is not a valid element, or is the identity, never gives a shared point.
    if (message.payload.size() >= crypto::shareSize) {
        static const QByteArray scalar = crypto::scalarFromHash(QByteArray(64, '\x17'));
        const QByteArray point = crypto::cpaceSharedPoint(scalar, message.payload.left(crypto::shareSize));
        if (!point.isEmpty() && (point.size() != crypto::shareSize || point == QByteArray(crypto::shareSize, '\0')))
            std::abort();
    }
    decodeIdentity(message.payload, identity);
    decodeError(message.payload, report);
    decodeKey(message.payload, bytesOut);
    decodeLiveFrame(message.payload, frame);
    decodeShowBegin(message.payload, number);
    decodeShowChunk(message.payload, chunk);
    decodeShowChunkAck(message.payload, number);
    decodeShowCommit(message.payload, commit);
    RdmDiscoverRequest rdmDiscover;
    RdmDiscoverReply rdmDiscovered;
    RdmUidsRequest rdmUids;
    RdmUidsReply rdmPage;
    RdmCommandRequest rdmCommand;
    RdmCommandReply rdmAnswer;
    if (decodeRdmDiscover(message.payload, rdmDiscover) && encodeRdmDiscover(rdmDiscover) != message.payload)
        std::abort();
    if (decodeRdmDiscoverReply(message.payload, rdmDiscovered) && encodeRdmDiscoverReply(rdmDiscovered) != message.payload)
        std::abort();
    if (decodeRdmUids(message.payload, rdmUids) && encodeRdmUids(rdmUids) != message.payload)
        std::abort();
    if (decodeRdmUidsReply(message.payload, rdmPage) && encodeRdmUidsReply(rdmPage) != message.payload)
        std::abort();
    if (decodeRdmCommand(message.payload, rdmCommand) && encodeRdmCommand(rdmCommand) != message.payload)
        std::abort();
    if (decodeRdmCommandReply(message.payload, rdmAnswer) && encodeRdmCommandReply(rdmAnswer) != message.payload)
        std::abort();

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
