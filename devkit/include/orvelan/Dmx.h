/// \file
/// DMX512 as the library counts it: a universe, the units and limits of the timings, the firmware version's text.
#pragma once

#include "lxRecords.h"

#include <array>
#include <cstdint>
#include <string>

namespace orvelan {

/// Channels in one universe.
constexpr int universeSize = lxUniverseSize;

/// One universe's levels, channel 1 first.
using UniverseLevels = std::array<std::uint8_t, universeSize>;

/// lxDmxConfig::breakTime and lxDmxConfig::mabTime count in units of this many microseconds.
constexpr int timingUnitMicroseconds = 4;
/// DMX512-A's shortest break (92 us), in timing units.
constexpr int minimumBreakUnits = 23;
/// DMX512-A's shortest mark after break (12 us), in timing units.
constexpr int minimumMabUnits = 3;
/// The shortest period (break to break), in milliseconds.
constexpr int minimumPeriodMs = 1;
/// Every timing is one byte: its largest value, whatever its unit.
constexpr int maximumTimingValue = 255;
/// One slot on the line (the start code or a level): 11 bits of 4 us.
constexpr int slotMicroseconds = 44;
/// Slots in a full frame: the start code and a universe.
constexpr int slotsPerFrame = 1 + universeSize;

/// How long a full frame takes on the line at these timings, from the start of the break to the end of the last slot.
/// \param timings The interface's DMX timings.
/// \return Microseconds: break, mark after break and 513 slots (22.7 ms at DMX512-A's shortest).
constexpr long frameMicroseconds(const lxDmxConfig& timings)
{
    return (long(timings.breakTime) + timings.mabTime) * timingUnitMicroseconds + long(slotsPerFrame) * slotMicroseconds;
}

/// The line's rate at these timings, as the time one frame takes: the period, never shorter than a full frame takes on
/// the line, plus the delay between frames. It is a rate, not a minimum gap between two outputs: a host's frame goes
/// out as it arrives unless that would take the line above one frame a period, and the line repeats its output when a
/// period passes without one.
/// \param timings The interface's DMX timings.
/// \return Microseconds from one frame's break to the next (25 ms at the factory timings).
constexpr long linePeriodMicroseconds(const lxDmxConfig& timings)
{
    const long periodMicroseconds = long(timings.period) * 1000;
    const long frame = frameMicroseconds(timings);
    return (periodMicroseconds > frame ? periodMicroseconds : frame) + long(timings.delay) * 1000;
}

/// The firmware version as people write it.
/// \param version A version read from an interface.
/// \return "major.minor.revision.build", for example "1.4.0.17".
inline std::string firmwareVersionText(const lxFirmwareVersion& version)
{
    return std::to_string(version.major) + '.' + std::to_string(version.minor) + '.' + std::to_string(version.revision) + '.'
        + std::to_string(version.build);
}

} // namespace orvelan
