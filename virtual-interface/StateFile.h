// The virtual interface's flash: key, DMX timings, show, serial and paired hosts in one file, replaced atomically,
// readable by its owner only.
#pragma once

#include "core/DeviceCore.h"

#include <QString>

namespace orvelan {

struct StateLoad
{
    // Unreadable: the file is there but cannot be read (permissions, I/O, not a regular file); it is left as it is.
    enum Outcome { Loaded, Missing, Damaged, Unreadable };
    Outcome outcome = Missing;
    DeviceMemory memory = factoryMemory();
    QString keptAs;   // where a damaged file was moved
    QString problem;  // what was wrong with it
};

// A damaged file (readable, with content that does not check) is moved aside (FILE.damaged-TIME) and factory memory
// is returned. Only a regular file is read, and at most a bounded size of it.
StateLoad loadState(const QString& path);

// The file's bytes; exposed for tests and the fuzzer. False with factory memory when they are not a valid state.
bool parseState(const QByteArray& bytes, DeviceMemory& memory, QString* problem = nullptr);
QByteArray serializeState(const DeviceMemory& memory);

// Temporary file, flush, rename: a crash leaves the old or the new file, never a mix.
bool saveState(const QString& path, const DeviceMemory& memory, QString* error = nullptr);

} // namespace orvelan
