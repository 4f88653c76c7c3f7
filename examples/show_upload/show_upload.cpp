// Opens the first interface on USB and stores a stand-alone show of two scenes, which the interface plays by itself
// once it is closed: scene 1 (button 1, the default) fades channel 1 up and down, scene 2 (button 2) holds a look.
#include <orvelan/DevKit.h>

#include <cstdio>

int main()
{
    DevKit kit;
    if (kit.getNumberOfConnectedUsbDevices() == 0 || !kit.openUsbDevice(0, nullptr, 0)) {
        std::fprintf(stderr, "open: %s\n", kit.lastFailureText());
        return 1;
    }

    // Universe 1's 512 channels out, universe 2 off; scene 1 plays when no host drives the interface.
    lxDevice device{512, 0, 0, 1};
    lxScene first{0, 0, 1, 0, 0, 0, 0};  // button 1
    lxScene second{0, 0, 2, 0, 0, 0, 0}; // button 2
    lxStep up{1000, 2000, {}};           // fade 1 s into it, hold 2 s
    up.channels[0] = 77;                 // channel 1
    lxStep down{1000, 2000, {}};
    lxStep look{0, 1000, {}};
    look.channels[1] = 255; // channel 2
    look.channels[2] = 128; // channel 3

    kit.clearStandAloneData();
    kit.setStandAloneDevice(0, device);
    kit.addStandAloneScene(first);
    kit.addStandAloneStep(up);
    kit.addStandAloneStep(down);
    kit.addStandAloneScene(second);
    kit.addStandAloneStep(look);
    if (!kit.writeStandAloneData(0)) {
        std::fprintf(stderr, "show: %s\n", kit.lastFailureText());
        kit.closeDevice(0);
        return 1;
    }
    std::printf("show stored: 2 scenes, 3 steps\n");
    return kit.closeDevice(0) ? 0 : 1;
}
