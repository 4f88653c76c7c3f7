// Fuzzes the stream deframer: any bytes, cut into small reads anywhere or taken in one large read, must give only
// valid messages and bounded memory.
#include "protocol/Message.h"
#include "protocol/Protocol.h"
#include "protocol/StreamDeframer.h"

#include <cstdint>
#include <cstdlib>

using namespace orvelan::protocol;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    // The first byte picks how the stream is cut into reads: its high bit, all in one read.
    const size_t chunk = (data[0] & 0x80) ? size : 1 + data[0] % 64;
    StreamDeframer deframer;
    Message message;
    for (size_t at = 1; at < size; at += chunk) {
        const size_t length = at + chunk <= size ? chunk : size - at;
        deframer.push(reinterpret_cast<const char*>(data + at), int(length));
        while (deframer.next(message)) {
            // Whatever comes out is a well-formed message that encodes to a valid frame again.
            if (message.payload.size() > maxPayload)
                std::abort();
            Message again;
            if (message.version == version && decode(encode(message), again) != DecodeResult::Ok)
                std::abort();
        }
        // Never more held back than one message still arriving plus the last read.
        if (deframer.pending() > maxMessage + int(chunk))
            std::abort();
    }
    return 0;
}
