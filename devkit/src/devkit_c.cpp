// The C interface: each function forwards to the DevKit behind the handle, and nothing thrown gets past it.
#include "orvelan/devkit_c.h"

#include "orvelan/DevKit.h"

#include <new>

// What the library promises in its ABI: DevKit is a pointer to its private part, so a data member added to it
// (which changes every caller's allocation but no exported symbol) stops the build here.
static_assert(sizeof(DevKit) == sizeof(void*), "DevKit holds its private part alone");

struct orvelan_devkit
{
    DevKit kit;
    // A failure this layer found before DevKit was called (it has no way to take it); null once DevKit answers.
    const char* ownFailure = nullptr;
    // A null record given to the show being gathered: the show cannot be what the caller meant.
    bool showArgumentMissing = false;
};

namespace {

const char* const nullRecordText = "A record the call needs was given as a null pointer.";
const char* const showNullRecordText = "A device, scene or step given to this show was a null pointer.";
const char* const outOfMemoryText = "The library ran out of memory.";
const char* const internalErrorText = "The library met an unexpected error.";

// Runs a DevKit call, turning anything thrown into the failure result and a failure text of this layer.
template<typename Result, typename Call>
Result guarded(orvelan_devkit* devkit, Result failed, Call call)
{
    if (!devkit)
        return failed;
    devkit->ownFailure = nullptr;
    try {
        return call(devkit->kit);
    } catch (const std::bad_alloc&) {
        devkit->ownFailure = outOfMemoryText;
    } catch (...) {
        devkit->ownFailure = internalErrorText;
    }
    return failed;
}

template<typename Call>
void guardedVoid(orvelan_devkit* devkit, Call call)
{
    guarded(devkit, 0, [&](DevKit& kit) {
        call(kit);
        return 0;
    });
}

int refuseNullRecord(orvelan_devkit* devkit)
{
    devkit->ownFailure = nullRecordText;
    return 0;
}

// DevKit's byte arguments are not const, but it only reads them.
unsigned char* bytes(const unsigned char* readOnly)
{
    return const_cast<unsigned char*>(readOnly);
}

} // namespace

extern "C" {

orvelan_devkit* orvelan_devkit_new(void)
{
    try {
        return new orvelan_devkit;
    } catch (...) {
        return nullptr;
    }
}

void orvelan_devkit_free(orvelan_devkit* devkit)
{
    try {
        delete devkit;
    } catch (...) {
        // A destructor that throws would have ended the program already; nothing more to undo here.
    }
}

int orvelan_devkit_get_number_of_connected_usb_devices(orvelan_devkit* devkit)
{
    return guarded(devkit, 0, [](DevKit& kit) { return kit.getNumberOfConnectedUsbDevices(); });
}

int orvelan_devkit_get_number_of_connected_ethernet_devices(orvelan_devkit* devkit)
{
    return guarded(devkit, 0, [](DevKit& kit) { return kit.getNumberOfConnectedEthernetDevices(); });
}

int orvelan_devkit_connect(orvelan_devkit* devkit, const unsigned char* ip, int length)
{
    return guarded(devkit, 0, [&](DevKit& kit) { return int(kit.connect(bytes(ip), length)); });
}

int orvelan_devkit_open_usb_device(orvelan_devkit* devkit, int index, const unsigned char* key, int length)
{
    return guarded(devkit, 0, [&](DevKit& kit) { return int(kit.openUsbDevice(index, bytes(key), length)); });
}

int orvelan_devkit_open_ethernet_device(orvelan_devkit* devkit, int index, const unsigned char* key, int length)
{
    return guarded(devkit, 0, [&](DevKit& kit) { return int(kit.openEthernetDevice(index, bytes(key), length)); });
}

int orvelan_devkit_close_device(orvelan_devkit* devkit, int index)
{
    return guarded(devkit, 0, [&](DevKit& kit) { return int(kit.closeDevice(index)); });
}

int orvelan_devkit_get_number_of_universes(orvelan_devkit* devkit, int index)
{
    return guarded(devkit, 0, [&](DevKit& kit) { return kit.getNumberOfUniverses(index); });
}

int orvelan_devkit_read_firmware_version(orvelan_devkit* devkit, int index, lxFirmwareVersion* version)
{
    return guarded(devkit, 0, [&](DevKit& kit) {
        return version ? int(kit.readFirmwareVersion(index, *version)) : refuseNullRecord(devkit);
    });
}

int orvelan_devkit_read_dmx_config(orvelan_devkit* devkit, int index, lxDmxConfig* config)
{
    return guarded(devkit, 0, [&](DevKit& kit) {
        return config ? int(kit.readDmxConfig(index, *config)) : refuseNullRecord(devkit);
    });
}

int orvelan_devkit_write_dmx_config(orvelan_devkit* devkit, int index, const lxDmxConfig* config)
{
    return guarded(devkit, 0, [&](DevKit& kit) {
        if (!config)
            return refuseNullRecord(devkit);
        lxDmxConfig copy = *config;
        return int(kit.writeDmxConfig(index, copy));
    });
}

int orvelan_devkit_read_key(orvelan_devkit* devkit, int index, unsigned char* buffer, int length)
{
    return guarded(devkit, 0, [&](DevKit& kit) { return int(kit.readKey(index, buffer, length)); });
}

int orvelan_devkit_write_key(orvelan_devkit* devkit, int index, const unsigned char* key, int count)
{
    return guarded(devkit, 0, [&](DevKit& kit) { return int(kit.writeKey(index, bytes(key), count)); });
}

int orvelan_devkit_write_dmx_universe(orvelan_devkit* devkit, int index, int universe, const unsigned char* levels)
{
    return guarded(devkit, 0, [&](DevKit& kit) { return int(kit.writeDmxUniverse(index, universe, bytes(levels))); });
}

void orvelan_devkit_clear_stand_alone_data(orvelan_devkit* devkit)
{
    guardedVoid(devkit, [&](DevKit& kit) {
        devkit->showArgumentMissing = false;
        kit.clearStandAloneData();
    });
}

void orvelan_devkit_set_stand_alone_device(orvelan_devkit* devkit, int index, const lxDevice* device)
{
    guardedVoid(devkit, [&](DevKit& kit) {
        if (!device) {
            devkit->showArgumentMissing = true;
            return;
        }
        lxDevice copy = *device;
        kit.setStandAloneDevice(index, copy);
    });
}

void orvelan_devkit_add_stand_alone_scene(orvelan_devkit* devkit, const lxScene* scene)
{
    guardedVoid(devkit, [&](DevKit& kit) {
        if (!scene) {
            devkit->showArgumentMissing = true;
            return;
        }
        lxScene copy = *scene;
        kit.addStandAloneScene(copy);
    });
}

void orvelan_devkit_add_stand_alone_step(orvelan_devkit* devkit, const lxStep* step)
{
    guardedVoid(devkit, [&](DevKit& kit) {
        if (!step) {
            devkit->showArgumentMissing = true;
            return;
        }
        // DevKit copies the step; the caller's record is only read.
        kit.addStandAloneStep(*const_cast<lxStep*>(step));
    });
}

int orvelan_devkit_write_stand_alone_data(orvelan_devkit* devkit, int index)
{
    return guarded(devkit, 0, [&](DevKit& kit) {
        if (devkit->showArgumentMissing) {
            devkit->ownFailure = showNullRecordText;
            return 0;
        }
        return int(kit.writeStandAloneData(index));
    });
}

const char* orvelan_devkit_last_failure_text(const orvelan_devkit* devkit)
{
    if (!devkit)
        return "No DevKit handle was given.";
    return devkit->ownFailure ? devkit->ownFailure : devkit->kit.lastFailureText();
}

} // extern "C"
