// Opens the first interface on USB and runs a chase over channels 1 to 8 of universe 1: each in turn at full for
// a fifth of a second, three times round, 25 frames a second.
#include <orvelan/DevKit.h>

#include <chrono>
#include <cstdio>
#include <thread>

int main()
{
    constexpr int channels = 8;
    constexpr int framesPerChannel = 5;
    constexpr int rounds = 3;

    DevKit kit;
    if (kit.getNumberOfConnectedUsbDevices() == 0 || !kit.openUsbDevice(0, nullptr, 0)) {
        std::fprintf(stderr, "open: %s\n", kit.lastFailureText());
        return 1;
    }
    lxFirmwareVersion firmware{};
    if (kit.readFirmwareVersion(0, firmware))
        std::printf("firmware %d.%d.%d.%d\n", firmware.major, firmware.minor, firmware.revision, firmware.build);

    // Paced by the clock, not by the time each call took, so the chase keeps its speed on a busy machine.
    auto next = std::chrono::steady_clock::now();
    int sent = 0;
    for (int frame = 0; frame < channels * framesPerChannel * rounds; ++frame) {
        unsigned char levels[lxUniverseSize] = {};
        levels[(frame / framesPerChannel) % channels] = 255;
        if (!kit.writeDmxUniverse(0, 0, levels)) {
            std::fprintf(stderr, "frame %d: %s\n", frame, kit.lastFailureText());
            break;
        }
        ++sent;
        next += std::chrono::milliseconds(40);
        std::this_thread::sleep_until(next);
    }
    std::printf("chase over channels 1-%d: %d frames sent\n", channels, sent);
    const bool closed = kit.closeDevice(0);
    return closed && sent == channels * framesPerChannel * rounds ? 0 : 1;
}
