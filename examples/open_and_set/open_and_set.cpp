// Opens the first interface on USB, sets channel 1 to full and channel 2 to half for two seconds, and closes it.
#include <orvelan/DevKit.h>

#include <chrono>
#include <cstdio>
#include <thread>

int main()
{
    DevKit kit;
    // A fresh interface has the empty key; for another, pass its bytes and their count.
    if (kit.getNumberOfConnectedUsbDevices() == 0 || !kit.openUsbDevice(0, nullptr, 0)) {
        // The code is for the program to act on, the sentence for the person.
        if (kit.lastFailure() == orvelan::Failure::KeyRejected)
            std::fprintf(stderr, "open: the interface has a key; this example opens only one that has none\n");
        else
            std::fprintf(stderr, "open: %s\n", kit.lastFailureText());
        return 1;
    }
    lxFirmwareVersion firmware{};
    if (!kit.readFirmwareVersion(0, firmware)) {
        std::fprintf(stderr, "firmware: %s\n", kit.lastFailureText());
        kit.closeDevice(0);
        return 1;
    }
    std::printf("firmware %d.%d.%d.%d, %d universes\n", firmware.major, firmware.minor, firmware.revision,
                firmware.build, kit.getNumberOfUniverses(0));

    unsigned char levels[lxUniverseSize] = {};
    levels[0] = 255; // channel 1
    levels[1] = 128; // channel 2
    // Live frames are not acknowledged: send them for as long as the levels should hold, 25 a second.
    for (int frame = 0; frame < 50; ++frame) {
        if (!kit.writeDmxUniverse(0, 0, levels)) {
            std::fprintf(stderr, "levels: %s\n", kit.lastFailureText());
            kit.closeDevice(0);
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    std::printf("channel 1 set to 255 and channel 2 to 128\n");
    return kit.closeDevice(0) ? 0 : 1;
}
