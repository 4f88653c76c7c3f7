/* The device library for C and for any language with a C foreign function interface: DevKit's calls on a handle. */
#pragma once

/**
 * \file devkit_c.h
 * \brief The C interface: every DevKit call as a function on an opaque orvelan_devkit handle.
 *
 * Each function takes the handle first, then the arguments of the DevKit call of the same name, and returns what
 * that call returns, with 1 for true and 0 for false. A null handle is refused with the result of a failure (0, or
 * nothing for the functions that return nothing). No C++ exception leaves these functions: a failure inside the
 * library (running out of memory) is a result of 0 with its own failure code (ORVELAN_FAILURE_OUT_OF_MEMORY).
 *
 * Threading: one handle per thread. A handle may move from one thread to another between calls, but two threads
 * never call on the same handle at once. Every call is synchronous and bounded in time (a silent interface costs
 * about 400 ms, Ethernet discovery about 300 ms).
 *
 * The header compiles as C99 and as C++; in C it declares the lx records with the layout lxRecords.h gives them in
 * C++, so a record filled in C is the record the library reads.
 */

#include "Export.h"
#include "Failure.h"
#include "Messages.h"
#include "Version.h"

#ifdef __cplusplus
#include "lxRecords.h"
extern "C" {
#else
#include <stdint.h>

/* The records of lxRecords.h, field for field. */
typedef struct lxFirmwareVersion
{
    uint8_t major;
    uint8_t minor;
    uint8_t revision;
    uint8_t build;
} lxFirmwareVersion;

typedef struct lxDmxConfig
{
    uint8_t breakTime;
    uint8_t mabTime;
    uint8_t period;
    uint8_t delay;
} lxDmxConfig;

typedef struct lxDevice
{
    int32_t channelsU1;
    int32_t channelsU2;
    uint8_t ioConfig;
    uint8_t defaultScene;
} lxDevice;

typedef struct lxScene
{
    int32_t paramA;
    int32_t paramB;
    uint8_t button;
    uint8_t contact;
    uint8_t remote;
    uint8_t dmxInChannel;
    uint8_t dmxInLevel;
} lxScene;

enum
{
    lxStepChannelCount = 1024,
    lxUniverseSize = 512
};

typedef struct lxStep
{
    int32_t paramA;
    int32_t paramB;
    uint8_t channels[lxStepChannelCount];
} lxStep;
#endif

/**
 * \brief A DevKit behind a handle: made by orvelan_devkit_new(), released by orvelan_devkit_free().
 */
typedef struct orvelan_devkit orvelan_devkit;

/**
 * \brief Makes a DevKit with no interface open.
 * \return The handle, or null when the memory for it could not be had.
 */
ORVELAN_DEVKIT_EXPORT orvelan_devkit* orvelan_devkit_new(void);

/**
 * \brief Releases the handle, dropping the open interface's session without telling it: call
 *        orvelan_devkit_close_device() first.
 * \param devkit The handle, or null (then nothing happens). It is not valid afterwards.
 */
ORVELAN_DEVKIT_EXPORT void orvelan_devkit_free(orvelan_devkit* devkit);

/**
 * \brief DevKit::getNumberOfConnectedUsbDevices(): counts the interfaces attached over USB, virtual ones included.
 * \param devkit The handle.
 * \return The count; 0 when there are none or the handle is null.
 */
ORVELAN_DEVKIT_EXPORT int orvelan_devkit_get_number_of_connected_usb_devices(orvelan_devkit* devkit);

/**
 * \brief DevKit::getNumberOfConnectedEthernetDevices(): asks the network chosen by orvelan_devkit_connect() which
 *        interfaces are there.
 * \param devkit The handle.
 * \return The number that answered; 0 when none did, no network was chosen or the handle is null.
 */
ORVELAN_DEVKIT_EXPORT int orvelan_devkit_get_number_of_connected_ethernet_devices(orvelan_devkit* devkit);

/**
 * \brief DevKit::connect(): chooses the local network interface that Ethernet discovery and opening go through.
 * \param devkit The handle.
 * \param ip The IPv4 address of one of this computer's network interfaces, as text ("192.168.1.10").
 * \param length The length of the text, without a terminating zero.
 * \return 1 when the address can be used; 0 otherwise (ORVELAN_FAILURE_NOT_LOCAL_ADDRESS,
 *         ORVELAN_FAILURE_ADDRESS_UNUSABLE).
 */
ORVELAN_DEVKIT_EXPORT int orvelan_devkit_connect(orvelan_devkit* devkit, const unsigned char* ip, int length);

/**
 * \brief DevKit::openUsbDevice(): opens an interface counted by the last
 *        orvelan_devkit_get_number_of_connected_usb_devices().
 * \param devkit The handle.
 * \param index Which one, from 0.
 * \param key The access key's bytes, or null with length 0 for the empty key.
 * \param length The key's length in bytes.
 * \return 1 when it is open; 0 otherwise (one is already open, no interface, the key not accepted, no answer in
 *         time, too many wrong keys lately, another protocol version: see orvelan_devkit_last_failure_text()).
 */
ORVELAN_DEVKIT_EXPORT int orvelan_devkit_open_usb_device(orvelan_devkit* devkit, int index, const unsigned char* key,
                                                         int length);

/**
 * \brief DevKit::openEthernetDevice(): opens the first interface from index on, among those the last discovery
 *        found, that proves it holds the key.
 * \param devkit The handle.
 * \param index Where to start, from 0.
 * \param key The access key's bytes, or null with length 0 for the empty key.
 * \param length The key's length in bytes.
 * \return 1 when it is open; 0 otherwise, for the reasons orvelan_devkit_open_usb_device() gives.
 */
ORVELAN_DEVKIT_EXPORT int orvelan_devkit_open_ethernet_device(orvelan_devkit* devkit, int index,
                                                              const unsigned char* key, int length);

/**
 * \brief DevKit::closeDevice(): ends the session with the open interface.
 * \param devkit The handle.
 * \param index The index it was opened with.
 * \return 1 when the interface heard it; 0 when none was open or it did not answer (it is closed on this side
 *         either way).
 */
ORVELAN_DEVKIT_EXPORT int orvelan_devkit_close_device(orvelan_devkit* devkit, int index);

/**
 * \brief DevKit::getNumberOfUniverses(): how many DMX universes the open interface has.
 * \param devkit The handle.
 * \param index The index it was opened with.
 * \return 1 or 2; 0 while no interface is open or the handle is null.
 */
ORVELAN_DEVKIT_EXPORT int orvelan_devkit_get_number_of_universes(orvelan_devkit* devkit, int index);

/**
 * \brief DevKit::readFirmwareVersion(): asks the open interface for its firmware version.
 * \param devkit The handle.
 * \param index The index it was opened with.
 * \param version Receives the version; left as it was on a failure.
 * \return 1 on success; 0 when none is open, it did not answer in time, the session was lost, or version is null.
 */
ORVELAN_DEVKIT_EXPORT int orvelan_devkit_read_firmware_version(orvelan_devkit* devkit, int index,
                                                               lxFirmwareVersion* version);

/**
 * \brief DevKit::readDmxConfig(): reads the interface's four DMX timings.
 * \param devkit The handle.
 * \param index The index it was opened with.
 * \param config Receives the timings; left as it was on a failure.
 * \return 1 on success; 0 for the reasons of orvelan_devkit_read_firmware_version().
 */
ORVELAN_DEVKIT_EXPORT int orvelan_devkit_read_dmx_config(orvelan_devkit* devkit, int index, lxDmxConfig* config);

/**
 * \brief DevKit::writeDmxConfig(): has the interface keep four new DMX timings.
 * \param devkit The handle.
 * \param index The index it was opened with.
 * \param config The timings.
 * \return 1 once the interface has kept them; 0 when it refused them, could not keep them, did not answer, or
 *         config is null.
 */
ORVELAN_DEVKIT_EXPORT int orvelan_devkit_write_dmx_config(orvelan_devkit* devkit, int index,
                                                          const lxDmxConfig* config);

/**
 * \brief DevKit::readKey(): reads the interface's access key.
 * \param devkit The handle.
 * \param index The index it was opened with.
 * \param buffer Receives the key, followed by zeros when it is shorter than length.
 * \param length The buffer's size in bytes; a key that fills it has no terminating zero.
 * \return 1 on success; 0 when buffer is null or length not positive, none is open or it did not answer.
 */
ORVELAN_DEVKIT_EXPORT int orvelan_devkit_read_key(orvelan_devkit* devkit, int index, unsigned char* buffer,
                                                  int length);

/**
 * \brief DevKit::writeKey(): gives the interface a new access key, needed from the next opening on.
 * \param devkit The handle.
 * \param index The index it was opened with.
 * \param bytes The new key's bytes, or null with count 0 for the empty key.
 * \param count The new key's length in bytes, at most 256.
 * \return 1 once the interface has kept it; 0 when it is too long, could not be kept, or there was no answer.
 */
ORVELAN_DEVKIT_EXPORT int orvelan_devkit_write_key(orvelan_devkit* devkit, int index, const unsigned char* bytes,
                                                   int count);

/**
 * \brief DevKit::writeDmxUniverse(): sends one frame of live levels; it never waits for the interface.
 * \param devkit The handle.
 * \param index The index it was opened with.
 * \param universe The universe, from 0 to orvelan_devkit_get_number_of_universes() - 1.
 * \param levels lxUniverseSize (512) levels, channel 1 first.
 * \return 1 when the frame was handed to the link; 0 when none is open, the session was lost, the universe does
 *         not exist or levels is null.
 */
ORVELAN_DEVKIT_EXPORT int orvelan_devkit_write_dmx_universe(orvelan_devkit* devkit, int index, int universe,
                                                            const unsigned char* levels);

/**
 * \brief DevKit::clearStandAloneData(): forgets the show gathered so far, to begin another.
 * \param devkit The handle.
 */
ORVELAN_DEVKIT_EXPORT void orvelan_devkit_clear_stand_alone_data(orvelan_devkit* devkit);

/**
 * \brief DevKit::setStandAloneDevice(): sets the show's stand-alone settings.
 * \param devkit The handle.
 * \param index The index the interface was opened with.
 * \param device The settings. Null makes the next orvelan_devkit_write_stand_alone_data() fail.
 */
ORVELAN_DEVKIT_EXPORT void orvelan_devkit_set_stand_alone_device(orvelan_devkit* devkit, int index,
                                                                 const lxDevice* device);

/**
 * \brief DevKit::addStandAloneScene(): adds a scene after those gathered; the steps added next are its steps.
 * \param devkit The handle.
 * \param scene The scene's triggers. Null makes the next orvelan_devkit_write_stand_alone_data() fail.
 */
ORVELAN_DEVKIT_EXPORT void orvelan_devkit_add_stand_alone_scene(orvelan_devkit* devkit, const lxScene* scene);

/**
 * \brief DevKit::addStandAloneStep(): adds a step to the last scene added.
 * \param devkit The handle.
 * \param step The step: fade (paramA) and hold (paramB) in milliseconds, and lxStepChannelCount levels. Null, or a
 *        step before any scene, makes the next orvelan_devkit_write_stand_alone_data() fail.
 */
ORVELAN_DEVKIT_EXPORT void orvelan_devkit_add_stand_alone_step(orvelan_devkit* devkit, const lxStep* step);

/**
 * \brief DevKit::writeStandAloneData(): sends the gathered show; the interface keeps it whole or not at all.
 * \param devkit The handle.
 * \param index The index the interface was opened with.
 * \return 1 once the interface has stored the show; 0 when it is incomplete (no settings, a step before any scene,
 *         a null record given), too large, refused, not kept, or there was no answer.
 */
ORVELAN_DEVKIT_EXPORT int orvelan_devkit_write_stand_alone_data(orvelan_devkit* devkit, int index);

/**
 * \brief DevKit::lastFailure(): why the last failed call on this handle failed, as a code to act on.
 * \param devkit The handle, or null (then ORVELAN_FAILURE_NO_HANDLE).
 * \return ORVELAN_FAILURE_NONE after a success; \ref failures lists the others.
 */
ORVELAN_DEVKIT_EXPORT orvelan_failure orvelan_devkit_last_failure(const orvelan_devkit* devkit);

/**
 * \brief DevKit::lastFailureText(): why the last failed call on this handle failed.
 * \param devkit The handle, or null.
 * \return The sentence of orvelan_devkit_last_failure() (orvelan_failure_text()), empty after a success or when the
 *         reason is unknown. It stays valid until the next call on the handle. Never null.
 */
ORVELAN_DEVKIT_EXPORT const char* orvelan_devkit_last_failure_text(const orvelan_devkit* devkit);

#ifdef __cplusplus
}
#endif
