/// \file
/// An open interface with everything it offers: what DevKit does, and the read-back of levels and of the stored
/// show, the show as a value, and opening a listed interface by what it is.
#pragma once

#include "Dmx.h"
#include "Export.h"
#include "Failure.h"
#include "Interfaces.h"
#include "Rdm.h"
#include "Show.h"
#include "lxRecords.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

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

    /// Finds the responders on a universe's line. The interface is the RDM (ANSI E1.20) controller of each
    /// universe's line: it finds the responders there and carries GET and SET requests to them. An RDM call waits for
    /// the line (a discovery of many responders takes seconds, a request up to about 2 s with E1.20's retries) and
    /// gives up a second after the line's own bound. A universe's line does one thing at a time: another host's or
    /// call's RDM in the way gives Failure::RdmBusy.
    /// \param universe 0 or 1 (when the interface has two).
    /// \param responders Receives their UIDs, ascending (at most 512); on RdmDiscoveryIncomplete, those found.
    /// \param mode Full forgets what was found before; Incremental keeps it, adds new responders and drops the ones
    ///        that no longer answer.
    /// \return False with RdmDiscoveryIncomplete (the line gave up, or holds more than 512), RdmNotAvailable (the
    ///         line carries no RDM), RdmBusy, NoSuchUniverse, or as for readFirmwareVersion().
    bool discoverRdm(int universe, std::vector<RdmUid>& responders, RdmDiscovery mode = RdmDiscovery::Full);
    /// GETs any parameter of a responder.
    /// \param universe 0 or 1.
    /// \param uid The responder (not a broadcast UID: no one responder could answer it).
    /// \param parameter Its number (rdmParameter names the usual ones).
    /// \param data Receives the response's parameter data (up to 1024 bytes: an ACK_OVERFLOW's parts joined).
    /// \param request Parameter data of the GET itself, up to 231 bytes (most GETs have none).
    /// \param subDevice 0 for the root device.
    /// \return False with RdmNack (lastRdmNackReason() says why), RdmDeferred (ACK_TIMER: ask again later),
    ///         RdmNoResponse, RdmBadResponse, RdmUnknownUid, RdmNotAvailable, RdmBusy, BadArgument, NoSuchUniverse, or
    ///         as for readFirmwareVersion().
    bool rdmGet(int universe, const RdmUid& uid, std::uint16_t parameter, std::vector<std::uint8_t>& data,
                const std::vector<std::uint8_t>& request = {}, std::uint16_t subDevice = 0);
    /// SETs any parameter of a responder, or of every responder (a broadcast UID: none answers, so the call succeeds
    /// once the request has gone out).
    /// \param universe 0 or 1.
    /// \param uid The responder, or a broadcast UID.
    /// \param parameter Its number.
    /// \param data The parameter data, up to 231 bytes.
    /// \param subDevice 0 for the root device.
    /// \return As for rdmGet().
    bool rdmSet(int universe, const RdmUid& uid, std::uint16_t parameter, const std::vector<std::uint8_t>& data,
                std::uint16_t subDevice = 0);
    /// After Failure::RdmNack, the responder's reason (RdmNackReason; rdmNackReasonText() words it); after
    /// Failure::RdmDeferred, its delay in units of 100 ms.
    /// \return 0 after anything else.
    std::uint16_t lastRdmNackReason() const;
    /// DEVICE_INFO, decoded.
    /// \param universe 0 or 1.
    /// \param uid The responder.
    /// \param info Receives it; left as it was on failure.
    /// \return As for rdmGet(), or RdmBadResponse when the data is not a DEVICE_INFO.
    bool rdmDeviceInfo(int universe, const RdmUid& uid, RdmDeviceInfo& info);
    /// DMX_START_ADDRESS.
    /// \param universe 0 or 1.
    /// \param uid The responder.
    /// \param address Receives 1-512, or 0xffff for a responder that takes no slots.
    /// \return As for rdmDeviceInfo().
    bool rdmStartAddress(int universe, const RdmUid& uid, std::uint16_t& address);
    /// Sets DMX_START_ADDRESS.
    /// \param universe 0 or 1.
    /// \param uid The responder, or a broadcast UID.
    /// \param address 1-512, else BadArgument.
    /// \return As for rdmSet().
    bool setRdmStartAddress(int universe, const RdmUid& uid, std::uint16_t address);
    /// IDENTIFY_DEVICE.
    /// \param universe 0 or 1.
    /// \param uid The responder.
    /// \param on Receives whether the responder is identifying itself.
    /// \return As for rdmDeviceInfo().
    bool rdmIdentify(int universe, const RdmUid& uid, bool& on);
    /// Starts or stops IDENTIFY_DEVICE.
    /// \param universe 0 or 1.
    /// \param uid The responder, or a broadcast UID.
    /// \param on True to start.
    /// \return As for rdmSet().
    bool setRdmIdentify(int universe, const RdmUid& uid, bool on);
    /// DEVICE_LABEL.
    /// \param universe 0 or 1.
    /// \param uid The responder.
    /// \param label Receives it.
    /// \return As for rdmDeviceInfo().
    bool rdmDeviceLabel(int universe, const RdmUid& uid, std::string& label);
    /// Sets DEVICE_LABEL.
    /// \param universe 0 or 1.
    /// \param uid The responder, or a broadcast UID.
    /// \param label Up to 32 characters of printable ASCII, else BadArgument.
    /// \return As for rdmSet().
    bool setRdmDeviceLabel(int universe, const RdmUid& uid, const std::string& label);
    /// SOFTWARE_VERSION_LABEL.
    /// \param universe 0 or 1.
    /// \param uid The responder.
    /// \param label Receives it.
    /// \return As for rdmDeviceInfo().
    bool rdmSoftwareVersionLabel(int universe, const RdmUid& uid, std::string& label);
    /// SUPPORTED_PARAMETERS: the parameters the responder knows beyond the ones E1.20 requires of all.
    /// \param universe 0 or 1.
    /// \param uid The responder.
    /// \param parameters Receives their numbers.
    /// \return As for rdmDeviceInfo().
    bool rdmSupportedParameters(int universe, const RdmUid& uid, std::vector<std::uint16_t>& parameters);
    /// DMX_PERSONALITY.
    /// \param universe 0 or 1.
    /// \param uid The responder.
    /// \param personality Receives the current one (from 1) and how many there are.
    /// \return As for rdmDeviceInfo().
    bool rdmPersonality(int universe, const RdmUid& uid, RdmPersonality& personality);
    /// Chooses a personality.
    /// \param universe 0 or 1.
    /// \param uid The responder, or a broadcast UID.
    /// \param personality From 1.
    /// \return As for rdmSet().
    bool setRdmPersonality(int universe, const RdmUid& uid, std::uint8_t personality);
    /// DMX_PERSONALITY_DESCRIPTION of one personality.
    /// \param universe 0 or 1.
    /// \param uid The responder.
    /// \param personality From 1.
    /// \param description Receives its footprint and name; left as it was on failure.
    /// \return As for rdmDeviceInfo(), or RdmBadResponse when the answer describes another personality.
    bool rdmPersonalityDescription(int universe, const RdmUid& uid, std::uint8_t personality,
                                   RdmPersonalityDescription& description);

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
