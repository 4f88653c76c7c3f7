/// \file
/// The stand-alone show as a value, and its JSON file format. The functions here touch no interface and share no
/// state: any thread may call them at any time.
#pragma once

#include "Export.h"
#include "lxRecords.h"

#include <string>
#include <vector>

namespace orvelan {

/// One scene: its triggers and its steps, in order.
struct ShowScene
{
    lxScene header{};          ///< The scene's triggers.
    std::vector<lxStep> steps; ///< Played in this order, then from the first again.
};

/// A stand-alone show: what an interface plays when no host drives it.
struct Show
{
    lxDevice device{};             ///< Channels per universe, I/O configuration and the scene played at power-up.
    std::vector<ShowScene> scenes; ///< Numbered from 0 in this order.
};

/// Steps of all scenes together.
/// \param show Any show.
/// \return The number of steps. Never fails.
ORVELAN_DEVKIT_EXPORT int showStepCount(const Show& show);

/// The bytes an interface needs to store the show, which its capacity is measured in.
/// \param show Any show.
/// \return The size of the stored image. Never fails.
ORVELAN_DEVKIT_EXPORT int showStoredSize(const Show& show);

/// Writes the show as JSON, in the format showFromJson() reads (the orvelan command's show files): a show written
/// and read back is the same show and the same text.
/// \param show Any show.
/// \return The JSON text, UTF-8, ending in a line end. Never fails.
ORVELAN_DEVKIT_EXPORT std::string showToJson(const Show& show);

/// Reads a show from JSON (see `man orvelan`, SHOW FILES, for the format). Missing fields and levels are 0; a key the
/// format does not have, a key given twice, a value of the wrong kind or out of range is an error.
/// \param text The JSON text, UTF-8.
/// \param show Receives the show; left as it was on failure.
/// \param error On failure, where and what is wrong, as in
///        "line 5, column 52: scenes[2].steps[0].fadeMs: must be a whole number of milliseconds from ...".
/// \return True when the text is a show.
ORVELAN_DEVKIT_EXPORT bool showFromJson(const std::string& text, Show& show, std::string& error);

} // namespace orvelan
