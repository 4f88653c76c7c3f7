// A DevKit double for the dialog's tests: records every call with its arguments, answers from a script.
#pragma once

#include "orvelan/DevKit.h"

#include <QByteArray>
#include <QList>

#include <functional>

struct DevKitCall
{
    QByteArray name;
    int index = -1;          // the device index argument; -1 for calls that take none
    QByteArray bytes;        // key, address text or levels, as handed over
    int count = -1;          // the length argument
    bool nullPointer = false;
    bool nulAfterText = false; // connect: a NUL follows the counted bytes
    bool bufferZeroed = false; // readKey: the buffer was all zero on entry
    int universe = -1;
    lxDmxConfig config{};
    lxDevice device{};
    lxScene scene{};
    lxStep step{};
};

struct DevKitScript
{
    int usbDevices = 1;
    int ethernetDevices = 1;
    bool connectResult = true;
    bool openResult = true;
    int universes = 1; // reported while open; 0 while closed, as the real library does
    bool firmwareResult = true;
    lxFirmwareVersion firmware{1, 0, 12, 255};
    bool readKeyResult = true;
    QByteArray storedKey;      // copied into the caller's buffer, at most its length
    bool writeKeyResult = true;
    bool readConfigResult = true;
    lxDmxConfig config{};
    bool writeConfigResult = true;
    bool writeStandAloneResult = true;
    bool liveResult = true;    // what writeDmxUniverse answers
    QByteArray failureText;    // what lastFailureText() answers
    // Runs after each call is recorded: lets a test look at the dialog at that very moment.
    std::function<void(const DevKitCall&)> onCall;
};

namespace RecordingDevKit {

QList<DevKitCall>& calls();
DevKitScript& script();
void reset();

// The names of the recorded calls, leaving out the given ones (typically the live frames).
QList<QByteArray> names(const QList<QByteArray>& without = {"writeDmxUniverse"});
int count(const QByteArray& name);
QList<DevKitCall> callsNamed(const QByteArray& name);

} // namespace RecordingDevKit
