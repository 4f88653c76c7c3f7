// A DevKit that finds no interface: every count is 0 and every open or transfer fails at once.
#include "DevKit.h"

class DevKitPrivate
{
};

DevKit::DevKit() : d(std::make_unique<DevKitPrivate>()) {}
DevKit::~DevKit() = default;

int DevKit::getNumberOfConnectedUsbDevices() { return 0; }
int DevKit::getNumberOfConnectedEthernetDevices() { return 0; }
bool DevKit::connect(unsigned char*, int) { return false; }
bool DevKit::openUsbDevice(int, unsigned char*, int) { return false; }
bool DevKit::openEthernetDevice(int, unsigned char*, int) { return false; }
bool DevKit::closeDevice(int) { return false; }
int DevKit::getNumberOfUniverses(int) { return 0; }
bool DevKit::readFirmwareVersion(int, lxFirmwareVersion&) { return false; }
bool DevKit::readDmxConfig(int, lxDmxConfig&) { return false; }
bool DevKit::writeDmxConfig(int, lxDmxConfig&) { return false; }
bool DevKit::readKey(int, unsigned char*, int) { return false; }
bool DevKit::writeKey(int, unsigned char*, int) { return false; }
bool DevKit::writeDmxUniverse(int, int, unsigned char*) { return false; }
void DevKit::clearStandAloneData() {}
void DevKit::setStandAloneDevice(int, lxDevice&) {}
void DevKit::addStandAloneScene(lxScene&) {}
void DevKit::addStandAloneStep(lxStep&) {}
bool DevKit::writeStandAloneData(int) { return false; }
