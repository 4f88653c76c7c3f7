// The subcommands, one file each, and the table main() dispatches on.
#pragma once

#include "Command.h"

namespace cli {

// Gives the entry points one signature, so that the table below can hold them as plain function
// pointers. Each gets the whole argument list and parses its own options from it, then returns the
// process's exit code. A nonzero return goes with a filled failed, whose code is the value
// returned, so the caller needs no other channel for the reason. A new subcommand needs both a
// declaration here and a row in the table; without the row, nothing finds it by name.
int runList(const QStringList& arguments, Failed& failed);
int runInfo(const QStringList& arguments, Failed& failed);
int runTimings(const QStringList& arguments, Failed& failed);
int runKey(const QStringList& arguments, Failed& failed);
int runSet(const QStringList& arguments, Failed& failed);
int runStream(const QStringList& arguments, Failed& failed);
int runShow(const QStringList& arguments, Failed& failed);
int runPairings(const QStringList& arguments, Failed& failed);
int runRdm(const QStringList& arguments, Failed& failed);

// In the order the overview lists them.
constexpr Command commands[] = {
    {"list", "list", "the interfaces on USB, and with --ethernet ADDRESS on that network", runList},
    {"info", "info", "firmware, universes and DMX timings", runInfo},
    {"timings", "timings [B M P D]", "read the DMX timings, or write them and read them back", runTimings},
    {"key", "key read|write", "read the access key, or write a new one", runKey},
    {"set", "set CH=LEVEL...", "set channels and hold them, the rest of the universe as it was", runSet},
    {"stream", "stream", "one frame per line of standard input, 25 a second", runStream},
    {"show", "show check|upload|download FILE", "check a stand-alone show (JSON), store it, or read it back", runShow},
    {"pairings", "pairings [forget SERIAL|--all]", "the interfaces this computer is paired with, or forget one or all", runPairings},
    {"rdm", "rdm discover|get|set|identify", "the RDM responders on a universe's line: find, read, set, identify", runRdm},
};

} // namespace cli
