/// \file
/// The interfaces this computer is paired with: listed, forgotten, or not kept at all.
#pragma once

#include "Export.h"

#include <cstdint>
#include <string>
#include <vector>

namespace orvelan {

/// One interface this computer is paired with.
struct PairingInfo
{
    std::uint32_t serial = 0;  ///< The interface's serial number, as InterfaceInfo::serial gives it.
    std::string label;         ///< What the interface was told this computer is ("ana@studio-pc").
    std::int64_t pairedAtMs = 0; ///< When they paired, in milliseconds since 1970-01-01 UTC.
    std::string pairedAt;      ///< The same as ISO 8601 text in UTC ("2026-12-18T01:02:03Z").
};

/// Pairings: the first open of an interface from this computer, with its key, pairs the two. The interface hands
/// this computer a credential of its own, kept in the user's data directory (directory(), one private file per
/// interface); later opens prove the credential and the key together, so that nobody without the credential can
/// guess at the key, and no flood of wrong keys from the network keeps this computer out. A key written from another
/// computer, or a factory reset of the interface, ends the pairing: the next open pairs again with the key.
///
/// Every open call pairs by itself; nothing here is needed for that. A program that must keep nothing on disk calls
/// setEnabled(false), or its user sets the environment variable ORVELAN_PAIRINGS=off: no file is then read or
/// written and every open uses the key alone.
///
/// The functions may be called from any thread.
class ORVELAN_DEVKIT_EXPORT Pairings
{
public:
    /// Whether opens read and keep pairings.
    /// \return False after setEnabled(false), or when the environment variable ORVELAN_PAIRINGS is "off".
    static bool enabled();
    /// Turns pairing on or off for this process, for the opens that start afterwards.
    /// \param enabled False: nothing is read or written, every open uses the key alone. True has no effect while
    ///        ORVELAN_PAIRINGS is "off": the user's choice stands.
    static void setEnabled(bool enabled);
    /// The pairings kept, in the order of their serial numbers; a damaged entry is left out (and said to the
    /// message handler).
    /// \return The pairings; empty when there are none.
    static std::vector<PairingInfo> list();
    /// Forgets the pairing with one interface: its next open uses the key, and pairs again.
    /// \param serial The interface's serial number.
    /// \return True when no pairing with it is kept any more (also when there was none); false when its file could not
    ///         be removed (said to the message handler).
    static bool forget(std::uint32_t serial);
    /// Forgets every pairing.
    /// \return How many were forgotten; -1 when one could not be (said to the message handler).
    static int forgetAll();
    /// Where the pairings are kept: $XDG_DATA_HOME/orvelan/pairings (~/.local/share/orvelan/pairings), or the
    /// system's equivalent.
    /// \return The directory's path, whether it exists yet or not.
    static std::string directory();
};

} // namespace orvelan
