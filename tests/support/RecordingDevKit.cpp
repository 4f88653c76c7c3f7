// The recording DevKit: the same class the dialog links against, with a script instead of a link.
#include "RecordingDevKit.h"

#include <algorithm>
#include <cstring>

// Stands in for the device library: each DevKit method notes its name and arguments in one shared
// list, runs the test's hook, then answers from one shared script. Both outlive any DevKit, so a
// test can fill the script before the dialog exists and read the calls after it is gone, with
// reset() between tests. The open flag alone belongs to the object, and it decides whether
// universes are reported.
class DevKitPrivate
{
public:
    bool open = false;
};

namespace RecordingDevKit {

QList<DevKitCall>& calls()
{
    static QList<DevKitCall> recorded;
    return recorded;
}

DevKitScript& script()
{
    static DevKitScript current;
    return current;
}

// Assigning a default script also drops the hook and every scripted result, so a test must set its
// script after this.
void reset()
{
    calls().clear();
    script() = DevKitScript();
}

// Keeps call order and repeats: calls A, B, A without B give A, A.
QList<QByteArray> names(const QList<QByteArray>& without)
{
    QList<QByteArray> result;
    for (const DevKitCall& call : qAsConst(calls())) {
        if (!without.contains(call.name))
            result.append(call.name);
    }
    return result;
}

int count(const QByteArray& name)
{
    return int(callsNamed(name).size());
}

QList<DevKitCall> callsNamed(const QByteArray& name)
{
    QList<DevKitCall> result;
    for (const DevKitCall& call : qAsConst(calls())) {
        if (call.name == name)
            result.append(call);
    }
    return result;
}

} // namespace RecordingDevKit

namespace {

DevKitCall newCall(const char* name, int index = -1)
{
    DevKitCall call;
    call.name = name;
    call.index = index;
    return call;
}

// The call is in the list before the hook runs, so a hook that counts calls includes the current
// one. A hook may also change the script: results read after this returns already follow the
// change.
void record(const DevKitCall& call)
{
    RecordingDevKit::calls().append(call);
    if (RecordingDevKit::script().onCall)
        RecordingDevKit::script().onCall(call);
}

// A null pointer gives an empty array, as does a count of zero or less; callers note nullPointer
// separately to tell these apart.
QByteArray copyOf(const unsigned char* bytes, int count)
{
    return bytes ? QByteArray(reinterpret_cast<const char*>(bytes), std::max(count, 0)) : QByteArray();
}

DevKitScript& script()
{
    return RecordingDevKit::script();
}

} // namespace

DevKit::DevKit() : d(std::make_unique<DevKitPrivate>())
{
    record(newCall("DevKit"));
}

DevKit::~DevKit()
{
    record(newCall("~DevKit"));
}

int DevKit::getNumberOfConnectedUsbDevices()
{
    record(newCall("getNumberOfConnectedUsbDevices"));
    return script().usbDevices;
}

int DevKit::getNumberOfConnectedEthernetDevices()
{
    record(newCall("getNumberOfConnectedEthernetDevices"));
    return script().ethernetDevices;
}

bool DevKit::connect(unsigned char* ip, int length)
{
    DevKitCall call = newCall("connect");
    call.bytes = copyOf(ip, length);
    call.count = length;
    call.nullPointer = ip == nullptr;
    call.nulAfterText = ip && length >= 0 && ip[length] == 0;
    record(call);
    return script().connectResult;
}

static bool recordOpen(const char* name, int index, unsigned char* key, int length, bool& open)
{
    DevKitCall call = newCall(name, index);
    call.bytes = copyOf(key, length);
    call.count = length;
    call.nullPointer = key == nullptr;
    // Taken before the hook runs, so a hook that changes openResult affects only the next open. A
    // failed open also clears the flag left by an earlier successful one.
    open = script().openResult;
    record(call);
    return open;
}

bool DevKit::openUsbDevice(int index, unsigned char* key, int length)
{
    return recordOpen("openUsbDevice", index, key, length, d->open);
}

bool DevKit::openEthernetDevice(int index, unsigned char* key, int length)
{
    return recordOpen("openEthernetDevice", index, key, length, d->open);
}

// One flag serves all indexes, so closing any index makes getNumberOfUniverses return 0 for each
// of them.
bool DevKit::closeDevice(int index)
{
    d->open = false;
    record(newCall("closeDevice", index));
    return true;
}

int DevKit::getNumberOfUniverses(int index)
{
    record(newCall("getNumberOfUniverses", index));
    return d->open ? script().universes : 0;
}

bool DevKit::readFirmwareVersion(int index, lxFirmwareVersion& version)
{
    // On a scripted failure the caller's version is left untouched, as readDmxConfig does with its
    // config.
    record(newCall("readFirmwareVersion", index));
    if (!script().firmwareResult)
        return false;
    version = script().firmware;
    return true;
}

bool DevKit::readDmxConfig(int index, lxDmxConfig& config)
{
    record(newCall("readDmxConfig", index));
    if (!script().readConfigResult)
        return false;
    config = script().config;
    return true;
}

bool DevKit::writeDmxConfig(int index, lxDmxConfig& config)
{
    DevKitCall call = newCall("writeDmxConfig", index);
    call.config = config;
    record(call);
    return script().writeConfigResult;
}

bool DevKit::readKey(int index, unsigned char* buffer, int length)
{
    DevKitCall call = newCall("readKey", index);
    call.count = length;
    call.nullPointer = buffer == nullptr;
    // Checked before the key is copied in, so it shows what the caller passed.
    call.bufferZeroed = buffer && std::all_of(buffer, buffer + length, [](unsigned char b) { return b == 0; });
    record(call);
    if (!script().readKeyResult || !buffer)
        return false;
    const QByteArray& key = script().storedKey;
    // Copies the shorter of the two sizes: a 4-byte key read into 16 bytes leaves the last 12 as
    // they were.
    std::memcpy(buffer, key.constData(), size_t(std::min<qsizetype>(key.size(), length)));
    return true;
}

bool DevKit::writeKey(int index, unsigned char* bytes, int count)
{
    DevKitCall call = newCall("writeKey", index);
    call.bytes = copyOf(bytes, count);
    call.count = count;
    call.nullPointer = bytes == nullptr;
    record(call);
    return script().writeKeyResult;
}

bool DevKit::writeDmxUniverse(int index, int universe, unsigned char* levels)
{
    DevKitCall call = newCall("writeDmxUniverse", index);
    call.universe = universe;
    // No length comes with the levels, so the caller must supply at least lxUniverseSize bytes.
    call.bytes = copyOf(levels, lxUniverseSize);
    record(call);
    return RecordingDevKit::script().liveResult;
}

void DevKit::clearStandAloneData()
{
    record(newCall("clearStandAloneData"));
}

void DevKit::setStandAloneDevice(int index, lxDevice& device)
{
    DevKitCall call = newCall("setStandAloneDevice", index);
    call.device = device;
    record(call);
}

// The scene is copied into the call, so later changes by the caller don't alter the record.
void DevKit::addStandAloneScene(lxScene& scene)
{
    DevKitCall call = newCall("addStandAloneScene");
    call.scene = scene;
    record(call);
}

void DevKit::addStandAloneStep(lxStep& step)
{
    DevKitCall call = newCall("addStandAloneStep");
    call.step = step;
    record(call);
}

bool DevKit::writeStandAloneData(int index)
{
    record(newCall("writeStandAloneData", index));
    return script().writeStandAloneResult;
}

// A query, not an action: not recorded, so that call lists stay those of the operator's actions.
const char* DevKit::lastFailureText() const
{
    // Points into the script's own text, so it is valid only until that text is changed or reset.
    return script().failureText.constData();
}
