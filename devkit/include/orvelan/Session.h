/// \file
/// An open interface with everything it offers: what DevKit does, and the read-back of levels and of the stored
/// show, the show as a value, and opening a listed interface by what it is.
#pragma once

#include "Dmx.h"
#include "Export.h"
#include "Failure.h"
#include "Interfaces.h"
#include "Show.h"
#include "lxRecords.h"

#include <memory>
#include <string>

namespace orvelan {

/// The longest access key an interface keeps, in bytes.
constexpr int maxKeySize = 256;

class SessionPrivate;

/// A session with one interface. Every call is synchronous and bounded in time: a request is retried a few times
/// and given up after about half a second (a show's upload after a few seconds). A failed call returns false;
/// lastFailure() and lastFailureText() say why (\ref failures). One Session belongs to one thread; several Sessions may run in several threads.
/// The destructor closes the session.
class ORVELAN_DEVKIT_EXPORT Session
{
public:
    Session();
    /// Closes the session if it is open.
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    /// Opens exactly the interface a listing found. Over Ethernet the interface must prove it is the one listed.
    /// \param which An entry of Interfaces::listUsb() or Interfaces::listEthernet().
    /// \param key The access key (up to 256 bytes; empty for the empty key). It never leaves this computer: the
    ///        interface proves it knows it and so does this side.
    /// \return False with the reason: already open, no such endpoint, no answer, key rejected (or too many wrong keys
    ///         lately), another protocol version.
    bool open(const InterfaceInfo& which, const std::string& key);
    /// Opens USB endpoint number index, as DevKit::openUsbDevice() does.
    /// \param index From 0, in Interfaces::listUsb()'s order.
    /// \param key As for open().
    /// \return As for open().
    bool openUsb(int index, const std::string& key);
    /// Opens an interface on the network of localAddress, as DevKit::connect() and DevKit::openEthernetDevice() do:
    /// the first interface from number index on that proves it holds the key.
    /// \param localAddress An IPv4 address of this computer.
    /// \param index From 0, in Interfaces::listEthernet()'s order.
    /// \param key As for open().
    /// \return As for open(), or false when the address is not this computer's or nothing answers there.
    bool openEthernet(const std::string& localAddress, int index, const std::string& key);
    /// Whether a session is open (as far as this side knows: the interface may have ended it since).
    /// \return True between a successful open and close().
    bool isOpen() const;
    /// Ends the session; the interface goes back to its stand-alone show.
    /// \return False when nothing was open, or the interface did not confirm (the session is closed on this side
    ///         anyway).
    bool close();

    /// How many universes the open interface drives.
    /// \return 1 or 2; 0 when nothing is open.
    int universes() const;

    /// Reads the firmware version.
    /// \param version Receives it.
    /// \return False when nothing is open, the interface does not answer, or the session was lost.
    bool readFirmwareVersion(lxFirmwareVersion& version);
    /// Reads the DMX timings.
    /// \param timings Receives them.
    /// \return As for readFirmwareVersion().
    bool readDmxConfig(lxDmxConfig& timings);
    /// Writes the DMX timings; the interface keeps them through a power cycle.
    /// \param timings The new timings (see Dmx.h for their units and limits).
    /// \return As for readFirmwareVersion(), or false when the interface refuses them or cannot keep them (it then
    ///         keeps the ones it had).
    bool writeDmxConfig(const lxDmxConfig& timings);
    /// Reads the access key.
    /// \param key Receives it.
    /// \return As for readFirmwareVersion().
    bool readKey(std::string& key);
    /// Writes a new access key; the session stays open.
    /// \param key Up to 256 bytes; empty lets anyone who reaches the interface open it.
    /// \return As for writeDmxConfig(), or false when the key is too long.
    bool writeKey(const std::string& key);

    /// Sends one live frame. Never waits for the interface and is not answered: send the universe again at least
    /// every second or so (25 times a second is usual), and read something now and then to learn that the session
    /// still stands.
    /// \param universe 0 or 1 (when the interface has two).
    /// \param levels The whole universe, channel 1 first.
    /// \return False when nothing is open, the universe does not exist, or the frame could not be sent.
    bool writeDmxUniverse(int universe, const UniverseLevels& levels);
    /// Reads the levels the interface is putting out live on a universe (the last frame a host sent it).
    /// \param universe 0 or 1.
    /// \param levels Receives them.
    /// \return As for readFirmwareVersion(), or false when the universe does not exist.
    bool readLiveLevels(int universe, UniverseLevels& levels);

    /// Stores a stand-alone show, all or nothing: the interface keeps the show it had until the new one is whole.
    /// \param show The show; its scenes' steps and device settings are checked by the interface.
    /// \return As for writeDmxConfig(), or false when the show is larger than the interface stores or it rejects it.
    bool writeShow(const Show& show);
    /// Reads the stored stand-alone show back.
    /// \param show Receives it; left as it was on failure.
    /// \return As for readFirmwareVersion(), or false when the interface stores no show.
    bool readShow(Show& show);

    /// Why the last failed call failed, as a short English sentence.
    /// \return Empty after a success; the text lives as long as the Session and until its next call.
    const char* lastFailureText() const;
    /// Why the last failed call failed, as a code to act on.
    /// \return Failure::None after a success.
    Failure lastFailure() const;

private:
    std::unique_ptr<SessionPrivate> d;
};

} // namespace orvelan
