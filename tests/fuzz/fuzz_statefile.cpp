// Fuzzes the state-file reader: any file either loads as valid memory or is refused with factory memory.
#include "StateFile.h"
#include "protocol/Protocol.h"
#include "protocol/Records.h"

#include <cstdint>
#include <cstdlib>

using namespace orvelan;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    DeviceMemory memory;
    const QByteArray bytes(reinterpret_cast<const char*>(data), int(size));
    if (parseState(bytes, memory)) {
        protocol::Show show;
        if (memory.key.size() > protocol::maxKeySize)
            std::abort();
        if (!memory.showImage.isEmpty() && protocol::decodeShow(memory.showImage, show) != protocol::ShowCheck::Ok)
            std::abort();
        // What loads, saves to a file that loads the same.
        DeviceMemory again;
        if (!parseState(serializeState(memory), again) || again.key != memory.key || again.showImage != memory.showImage)
            std::abort();
    } else if (!memory.key.isEmpty() || !memory.showImage.isEmpty()) {
        std::abort();
    }
    return 0;
}
