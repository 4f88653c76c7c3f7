// The device library's public face: the DevKit class and the records it exchanges with the dialog.
#pragma once

/**
 * \file DevKit.h
 * \brief The DevKit class: find Orvelan interfaces on USB and Ethernet, open one, and talk to it.
 */

#include "Export.h"
#include "lxRecords.h"

#include <memory>

class DevKitPrivate;

/**
 * \brief One object talks to at most one open interface at a time.
 *
 * Every call is synchronous and bounded in time: a request the interface does not answer is sent three times,
 * 100 ms apart, and then fails (about 400 ms in all); Ethernet discovery listens for 300 ms. false (or a count of
 * 0) reports a failure, lastFailureText() says why, and the logging category orvelan.devkit carries one warning line
 * for each.
 *
 * The sentences lastFailureText() gives:
 * - "No interface is open."
 * - "An interface is already open; close it first."
 * - "No interface is attached over USB and no virtual interface is running."
 * - "No interface answered on that network."
 * - "That address belongs to none of this computer's network interfaces."
 * - "That network interface's address cannot be used."
 * - "The interface's USB port cannot be opened; another program may be using it."
 * - "No virtual interface is running (it left a stale socket)."
 * - "The interface did not answer in time."
 * - "The interface is no longer open: another host took it over, or it went away. Close and Open again."
 * - "The interface did not accept the key."
 * - "Too many wrong keys on this interface: try again in N s." (N as the interface said; "try again later." where it did not)
 * - "The interface could not keep the change; it still has what it had before."
 * - "The key is longer than the 256 bytes an interface keeps."
 * - "The show is larger than the interface can store."
 * - "The interface did not accept the show."
 * - "The show is incomplete: it has no device settings, or a step before any scene."
 * - "The interface speaks another version of the protocol."
 * - "The interface speaks protocol version 2, which this program no longer opens: update its firmware."
 * - "The request is not valid for this interface."
 * - "The interface refused the request."
 *
 * Threading: one DevKit per thread. An object may move to another thread between calls, but is never called from
 * two threads at once; two objects on two threads are independent. The calls need no running event loop.
 *
 * The index arguments of the calls after opening name the open interface; since one object opens one interface,
 * they are kept for the callers that hold several and are not otherwise checked.
 */
class ORVELAN_DEVKIT_EXPORT DevKit
{
public:
    /// Makes an object with no interface open and no network chosen.
    DevKit();
    /// Drops the open interface's session without telling it (over Ethernet it waits for its host timeout): call
    /// closeDevice() first.
    ~DevKit();
    DevKit(const DevKit&) = delete;
    DevKit& operator=(const DevKit&) = delete;

    /**
     * \brief Counts the interfaces attached over USB, virtual interfaces on this computer included.
     * \return The count, which the index of openUsbDevice() refers to; 0 when there is none ("No interface is
     *         attached over USB and no virtual interface is running.").
     */
    int getNumberOfConnectedUsbDevices();
    /**
     * \brief Asks the network chosen by connect() which interfaces are there (about 300 ms).
     * \return The number that answered, which the index of openEthernetDevice() refers to; 0 when none did ("No
     *         interface answered on that network.") or no network was chosen.
     */
    int getNumberOfConnectedEthernetDevices();
    /**
     * \brief Chooses the local network interface that Ethernet discovery and opening go through.
     * \param ip The IPv4 address of one of this computer's network interfaces, as text ("192.168.1.10").
     * \param length The length of the text, without a terminating zero.
     * \return true when the address can be used; false when it is not one of this computer's ("That address belongs
     *         to none of this computer's network interfaces.") or cannot be bound ("That network interface's address
     *         cannot be used.").
     */
    bool connect(unsigned char* ip, int length);

    /**
     * \brief Opens an interface counted by the last getNumberOfConnectedUsbDevices(), proving the key to each other.
     * \param index Which one, from 0.
     * \param key The access key's bytes, or null with length 0 for the empty key (a fresh interface's).
     * \param length The key's length in bytes.
     * \return true when it is open; false when one is already open, the key argument is not valid, there is no such
     *         interface, its port or socket cannot be used, it did not answer in time, it did not accept the key or
     *         backs off after wrong keys, or it speaks another protocol version (see lastFailureText()).
     */
    bool openUsbDevice(int index, unsigned char* key, int length);
    /**
     * \brief Opens the first interface from index on, among those the last getNumberOfConnectedEthernetDevices()
     *        found, that proves it holds the key (at most 8 tried, for at most 2 s).
     * \param index Where to start, from 0.
     * \param key The access key's bytes, or null with length 0 for the empty key.
     * \param length The key's length in bytes.
     * \return true when it is open; false for the reasons openUsbDevice() gives, or "No interface answered on that
     *         network." when no interface is left to try.
     */
    bool openEthernetDevice(int index, unsigned char* key, int length);
    /**
     * \brief Ends the session with the open interface, which then plays its stand-alone show.
     * \param index The index it was opened with.
     * \return true when the interface heard it; false when none was open ("No interface is open."), or it did not
     *         answer or the session was lost (it is closed on this side either way).
     */
    bool closeDevice(int index);

    /**
     * \brief How many DMX universes the open interface has.
     * \param index The index it was opened with.
     * \return 1 or 2; 0 while no interface is open.
     */
    int getNumberOfUniverses(int index);

    /**
     * \brief Asks the open interface for its firmware version.
     * \param index The index it was opened with.
     * \param version Receives the version; left as it was on a failure.
     * \return true on success; false when none is open, it did not answer in time, the session was lost or the
     *         answer was not valid ("The interface refused the request.").
     */
    bool readFirmwareVersion(int index, lxFirmwareVersion& version);
    /**
     * \brief Reads the interface's four DMX timings.
     * \param index The index it was opened with.
     * \param config Receives the timings; left as it was on a failure.
     * \return true on success; false for the reasons readFirmwareVersion() gives.
     */
    bool readDmxConfig(int index, lxDmxConfig& config);
    /**
     * \brief Has the interface keep four new DMX timings; it keeps them across restarts.
     * \param index The index it was opened with.
     * \param config The timings; only read.
     * \return true once the interface has kept them; false when none is open, it refused them ("The interface
     *         refused the request."), could not keep them ("The interface could not keep the change; it still has
     *         what it had before."), did not answer, or the session was lost.
     */
    bool writeDmxConfig(int index, lxDmxConfig& config);

    /**
     * \brief Reads the interface's access key, sealed on the wire.
     * \param index The index it was opened with.
     * \param buffer Receives the key, zero-terminated when shorter than length.
     * \param length The buffer's size in bytes; a key that fills it has no terminating zero.
     * \return true on success; false when buffer is null or length not positive ("The request is not valid for this
     *         interface."), none is open, it did not answer, or the session was lost.
     */
    bool readKey(int index, unsigned char* buffer, int length);
    /**
     * \brief Gives the interface a new access key, needed from the next opening on.
     * \param index The index it was opened with.
     * \param bytes The new key's bytes, or null with count 0 for the empty key; only read.
     * \param count The new key's length in bytes.
     * \return true once the interface has kept it; false when it is longer than 256 bytes ("The key is longer than
     *         the 256 bytes an interface keeps."), the arguments are not valid, it could not be kept, none is open,
     *         it did not answer, or the session was lost.
     */
    bool writeKey(int index, unsigned char* bytes, int count);

    /**
     * \brief Sends one frame of live levels. Never waits for the interface; call it at the rate the lights should
     *        change (25 a second is the dialog's).
     * \param index The index it was opened with.
     * \param universe The universe, from 0 to getNumberOfUniverses() - 1.
     * \param levels lxUniverseSize (512) levels, channel 1 first; only read.
     * \return true when the frame was handed to the link; false when none is open, the universe does not exist or
     *         levels is null ("The request is not valid for this interface."), or the session was lost. A failure
     *         is logged once for each change of reason, not once per frame.
     */
    bool writeDmxUniverse(int index, int universe, unsigned char* levels);

    /// \brief Forgets the show gathered so far, to begin another. The show is gathered here in call order and sent
    ///        by writeStandAloneData().
    void clearStandAloneData();
    /**
     * \brief Sets the show's stand-alone settings; a show needs them.
     * \param index The index the interface was opened with.
     * \param device The settings, copied.
     */
    void setStandAloneDevice(int index, lxDevice& device);
    /**
     * \brief Adds a scene after those gathered; the steps added next are its steps.
     * \param scene The scene's triggers, copied.
     */
    void addStandAloneScene(lxScene& scene);
    /**
     * \brief Adds a step to the last scene added. A step before any scene makes writeStandAloneData() fail.
     * \param step The step, copied.
     */
    void addStandAloneStep(lxStep& step);
    /**
     * \brief Sends the gathered show in acknowledged chunks; the interface stores it whole or not at all, and keeps
     *        it across restarts.
     * \param index The index the interface was opened with.
     * \return true once the interface has stored it; false when none is open, the show is incomplete ("The show is
     *         incomplete: it has no device settings, or a step before any scene."), too large (more than 64 scenes
     *         or 256 steps: "The show is larger than the interface can store."), not accepted, not kept, not
     *         answered, or the session was lost.
     */
    bool writeStandAloneData(int index);

    /**
     * \brief Why the last failed call failed.
     * \return A short English sentence (listed with the class), empty after a success or when the reason is
     *         unknown. It stays valid until the next call on this object; never null.
     */
    const char* lastFailureText() const;

private:
    std::unique_ptr<DevKitPrivate> d;
};
