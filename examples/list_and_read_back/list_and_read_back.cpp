// Lists the interfaces on USB, opens the first that answers exactly as listed, holds channel 1 and reads it back,
// and reads the stored show back as JSON: the API beside the DevKit class.
#include <orvelan/Session.h>

#include <chrono>
#include <cstdio>
#include <thread>

int main()
{
    const std::vector<orvelan::InterfaceInfo> found = orvelan::Interfaces::listUsb();
    const orvelan::InterfaceInfo* first = nullptr;
    for (const orvelan::InterfaceInfo& info : found) {
        std::printf("usb %d %s: %s\n", info.index, info.endpoint.c_str(),
                    info.answering ? ("firmware " + orvelan::firmwareVersionText(info.firmware)).c_str() : "not answering");
        if (info.answering && !first)
            first = &info;
    }
    if (!first) {
        std::fprintf(stderr, "no interface answers on USB\n");
        return 1;
    }
    // The session closes itself when it goes out of scope; a fresh interface has the empty key.
    orvelan::Session session;
    if (!session.open(*first, "")) {
        std::fprintf(stderr, "open: %s\n", session.lastFailureText());
        return 1;
    }
    orvelan::UniverseLevels levels{};
    levels[0] = 99; // channel 1
    for (int frame = 0; frame < 25; ++frame) {
        session.writeDmxUniverse(0, levels);
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    orvelan::UniverseLevels live{};
    if (!session.readLiveLevels(0, live)) {
        std::fprintf(stderr, "read back: %s\n", session.lastFailureText());
        return 1;
    }
    std::printf("channel 1 reads back %d\n", live[0]);
    orvelan::Show show;
    if (!session.readShow(show)) {
        std::printf("no show read back: %s\n", session.lastFailureText());
        return 0;
    }
    std::printf("show read back: %zu scenes, %d steps\n%s", show.scenes.size(), orvelan::showStepCount(show),
                orvelan::showToJson(show).c_str());
    return 0;
}
