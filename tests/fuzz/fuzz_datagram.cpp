// Fuzzes the datagram decoder: no crash on any input, and whatever decodes re-encodes to the same bytes.
#include "protocol/Message.h"
#include "protocol/Protocol.h"

#include <cstdint>
#include <cstdlib>

using namespace orvelan::protocol;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), int(size));
    Message message;
    if (decode(bytes, message) == DecodeResult::Ok && message.version == version && encode(message) != bytes)
        std::abort();
    return 0;
}
