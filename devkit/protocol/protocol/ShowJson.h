// The stand-alone show as a person writes and reads it: JSON, with every error pointing at its scene, step and field.
#pragma once

#include "Records.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

namespace orvelan::protocol {

// The format (one reader, one writer, used by the orvelan command and the virtual interface's state file):
//   {"format": "orvelan-show", "version": 1,
//    "device": {"ioConfig": 0-2, "channelsU1": 0-512, "channelsU2": 0-512, "defaultScene": 0-scenes},
//    "scenes": [{"triggers": {"button": 0-255, "contact": 0-255, "remote": 0-255, "dmxInChannel": 0-255,
//                             "dmxInLevel": 0-255},
//                "steps": [{"fadeMs": ms, "holdMs": ms, "levels": LEVELS}]}]}
// LEVELS is a list of up to 1024 levels (channel 1 first), or an object of "channel": level with channels 1-1024;
// channels 513-1024 are universe 2's. Missing fields and levels are 0; a key the format does not have, a key written
// twice in one object and a value of the wrong kind are errors, as is a value out of range. The writer writes a step whose levels are
// mostly 0 in the object form (the levels that are not 0), any other as a list up to its last level that is not 0,
// so that a show written and read back is the same file.
QByteArray writeShowJson(const Show& show);
QJsonObject showJsonObject(const Show& show);

// False, with show untouched, when the text is not a show; error then names the place and the path of the value,
// as in "line 5, column 52: scenes[2].steps[0].fadeMs: must be a whole number of milliseconds from ...".
bool readShowJson(const QByteArray& text, Show& show, QString& error);
// The same for a show inside a larger document (the state file): error names the path only.
bool readShowJson(const QJsonObject& root, Show& show, QString& error);

} // namespace orvelan::protocol
