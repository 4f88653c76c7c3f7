// The C interface: each function forwards to the DevKit behind the handle, and nothing thrown gets past it.
#include "orvelan/devkit_c.h"

#include "orvelan/DevKit.h"

#include "CGuard.h"

// What the library promises in its ABI: DevKit is a pointer to its private part, so a data member added to it
// (which changes every caller's allocation but no exported symbol) stops the build here.
static_assert(sizeof(DevKit) == sizeof(void*), "DevKit holds its private part alone");

using orvelan::Failure;

struct orvelan_devkit
{
    DevKit kit;
    // A failure this layer found before DevKit was called (it has no way to take it); None once DevKit answers.
    Failure ownFailure = Failure::None;
    // A null record given to the show being gathered: the show cannot be what the caller meant.
    bool showArgumentMissing = false;
};

namespace {

// Runs a DevKit call; a null handle is the failure result.
template<typename Result, typename Call>
Result guarded(orvelan_devkit* devkit, Result failed, Call call)
{
    if (!devkit)
        return failed;
    return orvelan::runGuarded(devkit->ownFailure, failed, [&] { return call(devkit->kit); });
}

template<typename Call>
void guardedVoid(orvelan_devkit* devkit, Call call)
{
    guarded(devkit, 0, [&](DevKit& kit) {
        call(kit);
        return 0;
    });
}

int failOwn(orvelan_devkit* devkit, const char* call, Failure why)
{
    return orvelan::failOwn(devkit->ownFailure, call, why);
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
    return guarded(devkit, 0, [&](DevKit& kit) { return int(kit.connect(reinterpret_cast<const char*>(ip), length)); });
}

int orvelan_devkit_open_usb_device(orvelan_devkit* devkit, int index, const unsigned char* key, int length)
{
    return guarded(devkit, 0, [&](DevKit& kit) { return int(kit.openUsbDevice(index, key, length)); });
}

int orvelan_devkit_open_ethernet_device(orvelan_devkit* devkit, int index, const unsigned char* key, int length)
{
    return guarded(devkit, 0, [&](DevKit& kit) { return int(kit.openEthernetDevice(index, key, length)); });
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
        return version ? int(kit.readFirmwareVersion(index, *version)) : failOwn(devkit, "readFirmwareVersion", Failure::NullRecord);
    });
}

int orvelan_devkit_read_dmx_config(orvelan_devkit* devkit, int index, lxDmxConfig* config)
{
    return guarded(devkit, 0, [&](DevKit& kit) {
        return config ? int(kit.readDmxConfig(index, *config)) : failOwn(devkit, "readDmxConfig", Failure::NullRecord);
    });
}

int orvelan_devkit_write_dmx_config(orvelan_devkit* devkit, int index, const lxDmxConfig* config)
{
    return guarded(devkit, 0, [&](DevKit& kit) {
        if (!config)
            return failOwn(devkit, "writeDmxConfig", Failure::NullRecord);
        return int(kit.writeDmxConfig(index, *config));
    });
}

int orvelan_devkit_read_key(orvelan_devkit* devkit, int index, unsigned char* buffer, int length)
{
    return guarded(devkit, 0, [&](DevKit& kit) { return int(kit.readKey(index, buffer, length)); });
}

int orvelan_devkit_write_key(orvelan_devkit* devkit, int index, const unsigned char* key, int count)
{
    return guarded(devkit, 0, [&](DevKit& kit) { return int(kit.writeKey(index, key, count)); });
}

int orvelan_devkit_write_dmx_universe(orvelan_devkit* devkit, int index, int universe, const unsigned char* levels)
{
    return guarded(devkit, 0, [&](DevKit& kit) { return int(kit.writeDmxUniverse(index, universe, levels)); });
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
        kit.setStandAloneDevice(index, *device);
    });
}

void orvelan_devkit_add_stand_alone_scene(orvelan_devkit* devkit, const lxScene* scene)
{
    guardedVoid(devkit, [&](DevKit& kit) {
        if (!scene) {
            devkit->showArgumentMissing = true;
            return;
        }
        kit.addStandAloneScene(*scene);
    });
}

void orvelan_devkit_add_stand_alone_step(orvelan_devkit* devkit, const lxStep* step)
{
    guardedVoid(devkit, [&](DevKit& kit) {
        if (!step) {
            devkit->showArgumentMissing = true;
            return;
        }
        kit.addStandAloneStep(*step);
    });
}

int orvelan_devkit_write_stand_alone_data(orvelan_devkit* devkit, int index)
{
    return guarded(devkit, 0, [&](DevKit& kit) {
        if (devkit->showArgumentMissing)
            return failOwn(devkit, "writeStandAloneData", Failure::ShowRecordMissing);
        return int(kit.writeStandAloneData(index));
    });
}

orvelan_failure orvelan_devkit_last_failure(const orvelan_devkit* devkit)
{
    if (!devkit)
        return ORVELAN_FAILURE_NO_HANDLE;
    const Failure failure = devkit->ownFailure != Failure::None ? devkit->ownFailure : devkit->kit.lastFailure();
    return static_cast<orvelan_failure>(failure);
}

const char* orvelan_devkit_last_failure_text(const orvelan_devkit* devkit)
{
    // The library's own sentence says what the interface said (how long to wait); this layer's are the table's.
    if (devkit && devkit->ownFailure == Failure::None)
        return devkit->kit.lastFailureText();
    return orvelan_failure_text(orvelan_devkit_last_failure(devkit));
}

} // extern "C"
