// The device library's public face: the DevKit class and the records it exchanges with the dialog.
#pragma once

#include "Export.h"
#include "lxRecords.h"

#include <memory>

class DevKitPrivate;

// One object talks to at most one open interface at a time. Every call is synchronous and
// bounded in time; false (or a count of 0) reports a failure, lastFailureText() says why, and the
// logging category orvelan.devkit carries one warning line for each.
class ORVELAN_DEVKIT_EXPORT DevKit
{
public:
    DevKit();
    ~DevKit();
    DevKit(const DevKit&) = delete;
    DevKit& operator=(const DevKit&) = delete;

    int getNumberOfConnectedUsbDevices();
    // Valid after connect(): the interfaces that answered on that local network interface.
    int getNumberOfConnectedEthernetDevices();
    // ip: NUL-terminated IPv4 text of a local interface, length without the NUL.
    bool connect(unsigned char* ip, int length);

    // key: the access key bytes, or null with length 0 for an empty key.
    bool openUsbDevice(int index, unsigned char* key, int length);
    bool openEthernetDevice(int index, unsigned char* key, int length);
    bool closeDevice(int index);

    // 0 while no interface is open.
    int getNumberOfUniverses(int index);

    bool readFirmwareVersion(int index, lxFirmwareVersion& version);
    bool readDmxConfig(int index, lxDmxConfig& config);
    bool writeDmxConfig(int index, lxDmxConfig& config);

    // buffer receives the key, zero-terminated when shorter than length.
    bool readKey(int index, unsigned char* buffer, int length);
    bool writeKey(int index, unsigned char* bytes, int count);

    // levels: 512 bytes. Never waits for the interface.
    bool writeDmxUniverse(int index, int universe, unsigned char* levels);

    // The stand-alone show is gathered here in call order and sent by writeStandAloneData.
    void clearStandAloneData();
    void setStandAloneDevice(int index, lxDevice& device);
    void addStandAloneScene(lxScene& scene);
    void addStandAloneStep(lxStep& step);
    bool writeStandAloneData(int index);

    // Why the last failed call failed, as a short English sentence; empty after a success or when unknown.
    const char* lastFailureText() const;

private:
    std::unique_ptr<DevKitPrivate> d;
};
