// Opens the first interface on USB, reads its DMX timings, writes new ones, reads them back, and puts the old ones
// back.
#include <orvelan/DevKit.h>

#include <cstdio>

namespace {

void print(const char* what, const lxDmxConfig& timings)
{
    // Break and mark after break count in units of 4 us; period and delay in ms.
    std::printf("%s: break %d us, mark after break %d us, period %d ms, delay %d ms\n", what, timings.breakTime * 4,
                timings.mabTime * 4, timings.period, timings.delay);
}

} // namespace

int main()
{
    DevKit kit;
    if (kit.getNumberOfConnectedUsbDevices() == 0 || !kit.openUsbDevice(0, nullptr, 0)) {
        std::fprintf(stderr, "open: %s\n", kit.lastFailureText());
        return 1;
    }
    lxDmxConfig before{};
    lxDmxConfig wanted{50, 5, 30, 2}; // 200 us, 20 us: above DMX512-A's 92 and 12 us
    lxDmxConfig after{};
    const bool done = kit.readDmxConfig(0, before) && kit.writeDmxConfig(0, wanted) && kit.readDmxConfig(0, after)
                      && kit.writeDmxConfig(0, before);
    if (!done) {
        std::fprintf(stderr, "timings: %s\n", kit.lastFailureText());
        kit.closeDevice(0);
        return 1;
    }
    print("timings read", before);
    print("written and read back", after);
    std::printf("the first timings are back\n");
    return kit.closeDevice(0) ? 0 : 1;
}
