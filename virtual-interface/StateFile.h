// The virtual interface's flash: key, DMX timings and show in one file, replaced atomically, readable by its owner only.
#pragma once

#include "device/DeviceCore.h"

#include <QString>

namespace orvelan {

struct StateLoad
{
    enum Outcome { Loaded, Missing, Damaged };
    Outcome outcome = Missing;
    DeviceMemory memory = factoryMemory();
    QString keptAs;   // where a damaged file was moved
    QString problem;  // what was wrong with it
};

// A damaged file is moved aside (FILE.damaged-TIME) and factory memory is returned.
StateLoad loadState(const QString& path);

// The file's bytes; exposed for tests and the fuzzer. False with factory memory when they are not a valid state.
bool parseState(const QByteArray& bytes, DeviceMemory& memory, QString* problem = nullptr);
QByteArray serializeState(const DeviceMemory& memory);

// Temporary file, flush, rename: a crash leaves the old or the new file, never a mix.
bool saveState(const QString& path, const DeviceMemory& memory, QString* error = nullptr);

} // namespace orvelan
