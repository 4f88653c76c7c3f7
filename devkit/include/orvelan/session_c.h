/* Listing, sessions and shows for C and any language with a C foreign function interface: what Interfaces.h,
 * Session.h and Show.h do in C++. */
#pragma once

/**
 * \file session_c.h
 * \brief The C interface to listing interfaces (orvelan_interface_list), sessions (orvelan_session), shows
 *        (orvelan_show) and pairings (orvelan_pairing_list), the calls of Interfaces, Session, Show and Pairings.
 *
 * Results follow devkit_c.h: 1 for success, 0 for failure, with a failure code and its sentence on the handle
 * (orvelan_session_last_failure()); a null handle is refused with ORVELAN_FAILURE_NO_HANDLE; nothing thrown leaves
 * a function. Pointers a function only reads are const. Every call is synchronous and bounded in time.
 *
 * Threading: one session per thread, as one DevKit handle; lists and shows are values that any thread may read.
 *
 * The header compiles as C99 and as C++. It includes devkit_c.h (the records, DevKit's calls, failures, messages
 * and versions), so one include gives a C program all of the library.
 */

#include "devkit_c.h"

#ifdef __cplusplus
#include <cstdint>
extern "C" {
#else
#include <stdint.h>
#endif

/** \brief How an interface is reached. */
typedef enum orvelan_link {
    ORVELAN_LINK_USB = 0,     /**< A USB serial port, or a virtual interface's local socket. */
    ORVELAN_LINK_ETHERNET = 1 /**< UDP on a local network. */
} orvelan_link;

/**
 * \brief One interface as a listing found it (InterfaceInfo in C++). Its texts belong to the list it came from.
 */
typedef struct orvelan_interface_info
{
    orvelan_link link;          /**< How it is reached. */
    int index;                  /**< Its number on that link, as the open calls count. */
    const char* endpoint;       /**< USB: the serial port or socket path; Ethernet: its IPv4 address. */
    uint16_t port;              /**< Ethernet: its UDP port; 0 on USB. */
    const char* local_address;  /**< Ethernet: the local IPv4 address it was found through; "" on USB. */
    int is_virtual;             /**< USB: 1 for a virtual interface's socket. */
    int answering;              /**< 1 when it said what it is; the fields below are 0 when it did not. */
    lxFirmwareVersion firmware; /**< Its firmware version. */
    int universes;              /**< How many universes it drives: 1 or 2. */
    uint32_t serial;            /**< Its serial number. */
} orvelan_interface_info;

/** \brief A listing's result: made by orvelan_list_usb() or orvelan_list_ethernet(), released by orvelan_interface_list_free(). */
typedef struct orvelan_interface_list orvelan_interface_list;

/** \brief A session with one interface (Session in C++): orvelan_session_new(), orvelan_session_free(). */
typedef struct orvelan_session orvelan_session;

/** \brief A stand-alone show as a value (Show in C++): orvelan_show_new(), orvelan_show_free(). */
typedef struct orvelan_show orvelan_show;

/**
 * \brief Interfaces::listUsb(): every USB endpoint, each asked what it is.
 * \return The list (possibly empty), or null when the memory for it could not be had.
 */
ORVELAN_DEVKIT_EXPORT orvelan_interface_list* orvelan_list_usb(void);

/**
 * \brief Interfaces::listEthernet(): the interfaces that answer on the network of one local address.
 * \param local_address An IPv4 address of this computer, as zero-terminated text.
 * \param failure Receives why the listing failed, or ORVELAN_FAILURE_NONE; may be null.
 * \return The list (possibly empty), or null when the address cannot be used (ORVELAN_FAILURE_NOT_LOCAL_ADDRESS,
 *         ORVELAN_FAILURE_ADDRESS_UNUSABLE) or is null (ORVELAN_FAILURE_NULL_RECORD).
 */
ORVELAN_DEVKIT_EXPORT orvelan_interface_list* orvelan_list_ethernet(const char* local_address, orvelan_failure* failure);

/**
 * \brief Releases a list; the texts of its entries go with it.
 * \param list The list, or null.
 */
ORVELAN_DEVKIT_EXPORT void orvelan_interface_list_free(orvelan_interface_list* list);

/**
 * \brief How many interfaces a list holds.
 * \param list The list.
 * \return The count; 0 for a null list.
 */
ORVELAN_DEVKIT_EXPORT int orvelan_interface_list_count(const orvelan_interface_list* list);

/**
 * \brief One entry of a list.
 * \param list The list.
 * \param entry From 0 to orvelan_interface_list_count() - 1.
 * \param info Receives the entry; its texts stay valid while the list lives.
 * \return 1; 0 when the list or info is null or entry is out of range.
 */
ORVELAN_DEVKIT_EXPORT int orvelan_interface_list_get(const orvelan_interface_list* list, int entry,
                                                     orvelan_interface_info* info);

/**
 * \brief Makes a session with nothing open.
 * \return The handle, or null when the memory for it could not be had.
 */
ORVELAN_DEVKIT_EXPORT orvelan_session* orvelan_session_new(void);

/**
 * \brief Closes the session if it is open, and releases the handle.
 * \param session The handle, or null.
 */
ORVELAN_DEVKIT_EXPORT void orvelan_session_free(orvelan_session* session);

/**
 * \brief Session::open(): opens exactly the interface a listing found (over Ethernet it must prove it is that one).
 * \param session The handle.
 * \param list The listing.
 * \param entry Which entry of it.
 * \param key The access key's bytes, or null with length 0 for the empty key.
 * \param length The key's length, at most 256.
 * \return 1 when it is open; 0 with the failure on the handle.
 */
ORVELAN_DEVKIT_EXPORT int orvelan_session_open(orvelan_session* session, const orvelan_interface_list* list, int entry,
                                               const unsigned char* key, int length);

/**
 * \brief Session::openUsb(): opens USB endpoint number index.
 * \param session The handle.
 * \param index From 0, in orvelan_list_usb()'s order.
 * \param key The access key's bytes, or null with length 0.
 * \param length The key's length.
 * \return 1 when it is open; 0 with the failure on the handle.
 */
ORVELAN_DEVKIT_EXPORT int orvelan_session_open_usb(orvelan_session* session, int index, const unsigned char* key,
                                                   int length);

/**
 * \brief Session::openEthernet(): the first interface from number index on, on the network of local_address, that
 *        proves it holds the key.
 * \param session The handle.
 * \param local_address An IPv4 address of this computer, as zero-terminated text.
 * \param index From 0, in orvelan_list_ethernet()'s order.
 * \param key The access key's bytes, or null with length 0.
 * \param length The key's length.
 * \return 1 when it is open; 0 with the failure on the handle.
 */
ORVELAN_DEVKIT_EXPORT int orvelan_session_open_ethernet(orvelan_session* session, const char* local_address, int index,
                                                        const unsigned char* key, int length);

/**
 * \brief Session::isOpen().
 * \param session The handle.
 * \return 1 between a successful open and a close; 0 otherwise or for a null handle.
 */
ORVELAN_DEVKIT_EXPORT int orvelan_session_is_open(const orvelan_session* session);

/**
 * \brief Session::close(): ends the session; the interface goes back to its stand-alone show.
 * \param session The handle.
 * \return 1 when the interface confirmed; 0 when nothing was open or it did not (closed on this side anyway).
 */
ORVELAN_DEVKIT_EXPORT int orvelan_session_close(orvelan_session* session);

/**
 * \brief Session::universes().
 * \param session The handle.
 * \return 1 or 2; 0 when nothing is open or the handle is null.
 */
ORVELAN_DEVKIT_EXPORT int orvelan_session_universes(const orvelan_session* session);

/**
 * \brief Session::readFirmwareVersion().
 * \param session The handle.
 * \param version Receives it.
 * \return 1 on success; 0 with the failure on the handle.
 */
ORVELAN_DEVKIT_EXPORT int orvelan_session_read_firmware_version(orvelan_session* session, lxFirmwareVersion* version);

/**
 * \brief Session::readDmxConfig().
 * \param session The handle.
 * \param timings Receives them.
 * \return 1 on success; 0 with the failure on the handle.
 */
ORVELAN_DEVKIT_EXPORT int orvelan_session_read_dmx_config(orvelan_session* session, lxDmxConfig* timings);

/**
 * \brief Session::writeDmxConfig(): the interface keeps them through a power cycle.
 * \param session The handle.
 * \param timings The new timings.
 * \return 1 once kept; 0 with the failure on the handle.
 */
ORVELAN_DEVKIT_EXPORT int orvelan_session_write_dmx_config(orvelan_session* session, const lxDmxConfig* timings);

/**
 * \brief Session::readKey().
 * \param session The handle.
 * \param buffer Receives the key, followed by zeros up to size.
 * \param size The buffer's size; 256 holds any key.
 * \param length Receives the key's length; may be null.
 * \return 1 on success; 0 with the failure on the handle (ORVELAN_FAILURE_KEY_TOO_LONG when the buffer is too small).
 */
ORVELAN_DEVKIT_EXPORT int orvelan_session_read_key(orvelan_session* session, unsigned char* buffer, int size, int* length);

/**
 * \brief Session::writeKey().
 * \param session The handle.
 * \param key The new key's bytes, or null with length 0 for the empty key.
 * \param length At most 256.
 * \return 1 once kept; 0 with the failure on the handle.
 */
ORVELAN_DEVKIT_EXPORT int orvelan_session_write_key(orvelan_session* session, const unsigned char* key, int length);

/**
 * \brief Session::writeDmxUniverse(): one live frame; never waits for the interface.
 * \param session The handle.
 * \param universe 0 or 1.
 * \param levels lxUniverseSize (512) levels, channel 1 first.
 * \return 1 when handed to the link; 0 with the failure on the handle.
 */
ORVELAN_DEVKIT_EXPORT int orvelan_session_write_dmx_universe(orvelan_session* session, int universe,
                                                             const unsigned char* levels);

/**
 * \brief Session::readLiveLevels(): the levels the interface is putting out live.
 * \param session The handle.
 * \param universe 0 or 1.
 * \param levels Receives lxUniverseSize (512) levels.
 * \return 1 on success; 0 with the failure on the handle.
 */
ORVELAN_DEVKIT_EXPORT int orvelan_session_read_live_levels(orvelan_session* session, int universe, unsigned char* levels);

/**
 * \brief Session::writeShow(): stores a show, all or nothing.
 * \param session The handle.
 * \param show The show.
 * \return 1 once stored; 0 with the failure on the handle.
 */
ORVELAN_DEVKIT_EXPORT int orvelan_session_write_show(orvelan_session* session, const orvelan_show* show);

/**
 * \brief Session::readShow(): reads the stored show back.
 * \param session The handle.
 * \param show Receives it, replacing what it held; left as it was on failure.
 * \return 1 on success; 0 with the failure on the handle (ORVELAN_FAILURE_NO_SHOW_STORED and others).
 */
ORVELAN_DEVKIT_EXPORT int orvelan_session_read_show(orvelan_session* session, orvelan_show* show);

/** \brief An RDM responder's UID (RdmUid in C++). */
typedef struct orvelan_rdm_uid
{
    uint16_t manufacturer; /**< Its maker's ESTA manufacturer id. */
    uint32_t device;       /**< Its device id. */
} orvelan_rdm_uid;

/** \brief DEVICE_INFO (RdmDeviceInfo in C++). */
typedef struct orvelan_rdm_device_info
{
    uint16_t protocol_version; /**< E1.20's version: 0x0100. */
    uint16_t model;            /**< The maker's model id. */
    uint16_t product_category; /**< E1.20's product category. */
    uint32_t software_version; /**< The maker's software version id. */
    uint16_t footprint;     /**< DMX slots the current personality takes. */
    uint8_t personality;    /**< The current one, from 1. */
    uint8_t personalities;  /**< How many it has. */
    uint16_t start_address; /**< 1-512; 0xffff when it takes no slots. */
    uint16_t sub_devices;   /**< How many sub-devices it has. */
    uint8_t sensors;        /**< How many sensors it has. */
} orvelan_rdm_device_info;

/**
 * \brief RdmUid::text(): "7ff0:0000002a".
 * \param uid The UID.
 * \param buffer Receives the text and its NUL; 14 bytes hold it.
 * \param size The buffer's size.
 * \return 1; 0 when the buffer is null or too small.
 */
ORVELAN_DEVKIT_EXPORT int orvelan_rdm_uid_text(orvelan_rdm_uid uid, char* buffer, int size);

/**
 * \brief RdmUid::parse(): a UID as orvelan_rdm_uid_text() writes it (fewer digits and upper case too).
 * \param text The text.
 * \param uid Receives the UID; left as it was on failure.
 * \return 1; 0 for anything else.
 */
ORVELAN_DEVKIT_EXPORT int orvelan_rdm_uid_parse(const char* text, orvelan_rdm_uid* uid);

/**
 * \brief rdmNackReasonText(): an RDM NACK reason in words.
 * \param reason The reason (orvelan_session_last_rdm_nack_reason()).
 * \param buffer Receives the text and its NUL; 80 bytes hold any.
 * \param size The buffer's size.
 * \return 1; 0 when the buffer is null or too small.
 */
ORVELAN_DEVKIT_EXPORT int orvelan_rdm_nack_reason_text(uint16_t reason, char* buffer, int size);

/**
 * \brief Session::discoverRdm(): the responders on a universe's line.
 * \param session The handle.
 * \param universe 0 or 1.
 * \param incremental 1 keeps the responders found before and looks for new ones; 0 starts from scratch.
 * \param uids Receives the UIDs, ascending.
 * \param capacity How many uids holds; 512 holds any line's.
 * \param count Receives how many were found (also on ORVELAN_FAILURE_RDM_DISCOVERY_INCOMPLETE); may be null.
 * \return 1 on success; 0 with the failure on the handle (ORVELAN_FAILURE_BAD_ARGUMENT when capacity is too small:
 *         the first capacity are in uids).
 */
ORVELAN_DEVKIT_EXPORT int orvelan_session_discover_rdm(orvelan_session* session, int universe, int incremental,
                                                       orvelan_rdm_uid* uids, int capacity, int* count);

/**
 * \brief Session::rdmGet(): GETs any parameter.
 * \param session The handle.
 * \param universe 0 or 1.
 * \param uid The responder.
 * \param sub_device 0 for the root device.
 * \param parameter The parameter's number.
 * \param request The GET's own parameter data, or null with request_length 0.
 * \param request_length At most 231.
 * \param buffer Receives the response's parameter data.
 * \param size The buffer's size; 1024 holds any response.
 * \param length Receives the response's length; may be null.
 * \return 1 on success; 0 with the failure on the handle (ORVELAN_FAILURE_RDM_NACK and the others of RDM).
 */
ORVELAN_DEVKIT_EXPORT int orvelan_session_rdm_get(orvelan_session* session, int universe, orvelan_rdm_uid uid,
                                                  uint16_t sub_device, uint16_t parameter, const unsigned char* request,
                                                  int request_length, unsigned char* buffer, int size, int* length);

/**
 * \brief Session::rdmSet(): SETs any parameter.
 * \param session The handle.
 * \param universe 0 or 1.
 * \param uid The responder, or a broadcast UID.
 * \param sub_device 0 for the root device.
 * \param parameter The parameter's number.
 * \param data The parameter data, or null with length 0.
 * \param length At most 231.
 * \return 1 once acknowledged; 0 with the failure on the handle.
 */
ORVELAN_DEVKIT_EXPORT int orvelan_session_rdm_set(orvelan_session* session, int universe, orvelan_rdm_uid uid,
                                                  uint16_t sub_device, uint16_t parameter, const unsigned char* data,
                                                  int length);

/**
 * \brief Session::lastRdmNackReason(): after ORVELAN_FAILURE_RDM_NACK the responder's reason, after
 *        ORVELAN_FAILURE_RDM_DEFERRED its delay in units of 100 ms.
 * \param session The handle, or null.
 * \return 0 after anything else.
 */
ORVELAN_DEVKIT_EXPORT uint16_t orvelan_session_last_rdm_nack_reason(const orvelan_session* session);

/**
 * \brief Session::rdmDeviceInfo(): DEVICE_INFO.
 * \param session The handle.
 * \param universe 0 or 1.
 * \param uid The responder.
 * \param info Receives it.
 * \return 1 on success; 0 with the failure on the handle (ORVELAN_FAILURE_RDM_NACK and the others of RDM).
 */
ORVELAN_DEVKIT_EXPORT int orvelan_session_rdm_device_info(orvelan_session* session, int universe, orvelan_rdm_uid uid,
                                                          orvelan_rdm_device_info* info);

/**
 * \brief Session::rdmStartAddress(): DMX_START_ADDRESS.
 * \param session The handle.
 * \param universe 0 or 1.
 * \param uid The responder.
 * \param address Receives 1-512, or 0xffff for a responder that takes no slots.
 * \return 1 on success; 0 with the failure on the handle (ORVELAN_FAILURE_RDM_NACK and the others of RDM).
 */
ORVELAN_DEVKIT_EXPORT int orvelan_session_rdm_start_address(orvelan_session* session, int universe, orvelan_rdm_uid uid,
                                                            uint16_t* address);

/**
 * \brief Session::setRdmStartAddress().
 * \param session The handle.
 * \param universe 0 or 1.
 * \param uid The responder.
 * \param address 1-512.
 * \return 1 once acknowledged; 0 with the failure on the handle.
 */
ORVELAN_DEVKIT_EXPORT int orvelan_session_set_rdm_start_address(orvelan_session* session, int universe,
                                                                orvelan_rdm_uid uid, uint16_t address);

/**
 * \brief Session::rdmIdentify(): IDENTIFY_DEVICE.
 * \param session The handle.
 * \param universe 0 or 1.
 * \param uid The responder.
 * \param on Receives 1 while the responder identifies itself, else 0.
 * \return 1 on success; 0 with the failure on the handle (ORVELAN_FAILURE_RDM_NACK and the others of RDM).
 */
ORVELAN_DEVKIT_EXPORT int orvelan_session_rdm_identify(orvelan_session* session, int universe, orvelan_rdm_uid uid,
                                                       int* on);

/**
 * \brief Session::setRdmIdentify().
 * \param session The handle.
 * \param universe 0 or 1.
 * \param uid The responder.
 * \param on 1 to start, 0 to stop.
 * \return 1 once acknowledged; 0 with the failure on the handle.
 */
ORVELAN_DEVKIT_EXPORT int orvelan_session_set_rdm_identify(orvelan_session* session, int universe, orvelan_rdm_uid uid,
                                                           int on);

/**
 * \brief Session::rdmDeviceLabel() or Session::rdmSoftwareVersionLabel().
 * \param session The handle.
 * \param universe 0 or 1.
 * \param uid The responder.
 * \param label 0 for DEVICE_LABEL, 1 for SOFTWARE_VERSION_LABEL.
 * \param buffer Receives the label and its NUL.
 * \param size The buffer's size; 33 bytes hold any label.
 * \return 1 on success; 0 with the failure on the handle (ORVELAN_FAILURE_RDM_NACK and the others of RDM). ORVELAN_FAILURE_BAD_ARGUMENT when the buffer is too small.
 */
ORVELAN_DEVKIT_EXPORT int orvelan_session_rdm_label(orvelan_session* session, int universe, orvelan_rdm_uid uid,
                                                    int label, char* buffer, int size);

/**
 * \brief Session::setRdmDeviceLabel().
 * \param session The handle.
 * \param universe 0 or 1.
 * \param uid The responder.
 * \param label Up to 32 characters of printable ASCII.
 * \return 1 once acknowledged; 0 with the failure on the handle.
 */
ORVELAN_DEVKIT_EXPORT int orvelan_session_set_rdm_device_label(orvelan_session* session, int universe,
                                                               orvelan_rdm_uid uid, const char* label);

/**
 * \brief Session::rdmSupportedParameters(): SUPPORTED_PARAMETERS.
 * \param session The handle.
 * \param universe 0 or 1.
 * \param uid The responder.
 * \param parameters Receives their numbers.
 * \param capacity How many parameters holds; 512 holds any answer.
 * \param count Receives how many there are; may be null.
 * \return 1 on success; 0 with the failure on the handle (ORVELAN_FAILURE_RDM_NACK and the others of RDM). ORVELAN_FAILURE_BAD_ARGUMENT when capacity is too small.
 */
ORVELAN_DEVKIT_EXPORT int orvelan_session_rdm_supported_parameters(orvelan_session* session, int universe,
                                                                   orvelan_rdm_uid uid, uint16_t* parameters,
                                                                   int capacity, int* count);

/**
 * \brief Session::rdmPersonality(): DMX_PERSONALITY.
 * \param session The handle.
 * \param universe 0 or 1.
 * \param uid The responder.
 * \param current Receives the current personality, from 1.
 * \param count Receives how many there are.
 * \return 1 on success; 0 with the failure on the handle (ORVELAN_FAILURE_RDM_NACK and the others of RDM).
 */
ORVELAN_DEVKIT_EXPORT int orvelan_session_rdm_personality(orvelan_session* session, int universe, orvelan_rdm_uid uid,
                                                          int* current, int* count);

/**
 * \brief Session::setRdmPersonality().
 * \param session The handle.
 * \param universe 0 or 1.
 * \param uid The responder.
 * \param personality 1-255.
 * \return 1 once acknowledged; 0 with the failure on the handle.
 */
ORVELAN_DEVKIT_EXPORT int orvelan_session_set_rdm_personality(orvelan_session* session, int universe,
                                                              orvelan_rdm_uid uid, int personality);

/**
 * \brief Session::rdmPersonalityDescription(): DMX_PERSONALITY_DESCRIPTION.
 * \param session The handle.
 * \param universe 0 or 1.
 * \param uid The responder.
 * \param personality 1-255.
 * \param footprint Receives its DMX slots; may be null.
 * \param buffer Receives its name and a NUL.
 * \param size The buffer's size; 33 bytes hold any name.
 * \return 1 on success; 0 with the failure on the handle (ORVELAN_FAILURE_RDM_NACK and the others of RDM). ORVELAN_FAILURE_BAD_ARGUMENT when the buffer is too small.
 */
ORVELAN_DEVKIT_EXPORT int orvelan_session_rdm_personality_description(orvelan_session* session, int universe,
                                                                      orvelan_rdm_uid uid, int personality,
                                                                      int* footprint, char* buffer, int size);

/**
 * \brief Session::lastFailure(): why the last failed call on this handle failed.
 * \param session The handle, or null (then ORVELAN_FAILURE_NO_HANDLE).
 * \return ORVELAN_FAILURE_NONE after a success.
 */
ORVELAN_DEVKIT_EXPORT orvelan_failure orvelan_session_last_failure(const orvelan_session* session);

/**
 * \brief Session::lastFailureText().
 * \param session The handle, or null.
 * \return The sentence of orvelan_session_last_failure(). Never null.
 */
ORVELAN_DEVKIT_EXPORT const char* orvelan_session_last_failure_text(const orvelan_session* session);

/**
 * \brief Makes an empty show: no scenes, device settings all 0.
 * \return The show, or null when the memory for it could not be had.
 */
ORVELAN_DEVKIT_EXPORT orvelan_show* orvelan_show_new(void);

/**
 * \brief Releases a show.
 * \param show The show, or null.
 */
ORVELAN_DEVKIT_EXPORT void orvelan_show_free(orvelan_show* show);

/**
 * \brief The show's stand-alone settings.
 * \param show The show.
 * \param device Receives them.
 * \return 1; 0 when either is null.
 */
ORVELAN_DEVKIT_EXPORT int orvelan_show_get_device(const orvelan_show* show, lxDevice* device);

/**
 * \brief Sets the show's stand-alone settings.
 * \param show The show.
 * \param device The settings, copied.
 * \return 1; 0 when either is null.
 */
ORVELAN_DEVKIT_EXPORT int orvelan_show_set_device(orvelan_show* show, const lxDevice* device);

/**
 * \brief How many scenes the show has.
 * \param show The show.
 * \return The count; 0 for a null show.
 */
ORVELAN_DEVKIT_EXPORT int orvelan_show_scene_count(const orvelan_show* show);

/**
 * \brief Adds a scene, with no steps, after the others.
 * \param show The show.
 * \param scene The scene's triggers, copied.
 * \return The new scene's number from 0; -1 when either is null or memory ran out.
 */
ORVELAN_DEVKIT_EXPORT int orvelan_show_add_scene(orvelan_show* show, const lxScene* scene);

/**
 * \brief One scene's triggers.
 * \param show The show.
 * \param scene From 0.
 * \param triggers Receives them.
 * \return 1; 0 when a pointer is null or scene is out of range.
 */
ORVELAN_DEVKIT_EXPORT int orvelan_show_get_scene(const orvelan_show* show, int scene, lxScene* triggers);

/**
 * \brief How many steps a scene has.
 * \param show The show.
 * \param scene From 0.
 * \return The count; 0 for a null show or a scene out of range.
 */
ORVELAN_DEVKIT_EXPORT int orvelan_show_step_count(const orvelan_show* show, int scene);

/**
 * \brief Adds a step after a scene's others.
 * \param show The show.
 * \param scene From 0.
 * \param step The step (fade and hold in ms, 1024 levels), copied.
 * \return The new step's number from 0; -1 when a pointer is null, scene is out of range or memory ran out.
 */
ORVELAN_DEVKIT_EXPORT int orvelan_show_add_step(orvelan_show* show, int scene, const lxStep* step);

/**
 * \brief One step of a scene.
 * \param show The show.
 * \param scene From 0.
 * \param step From 0.
 * \param record Receives it.
 * \return 1; 0 when a pointer is null or a number out of range.
 */
ORVELAN_DEVKIT_EXPORT int orvelan_show_get_step(const orvelan_show* show, int scene, int step, lxStep* record);

/**
 * \brief showStoredSize(): the bytes an interface needs to store the show.
 * \param show The show.
 * \return The size; 0 for a null show.
 */
ORVELAN_DEVKIT_EXPORT int orvelan_show_stored_size(const orvelan_show* show);

/**
 * \brief showToJson(): the show as JSON, the orvelan command's show files.
 * \param show The show.
 * \return The text, UTF-8 and zero-terminated, to release with orvelan_free(); null when show is null or memory ran
 *         out.
 */
ORVELAN_DEVKIT_EXPORT char* orvelan_show_to_json(const orvelan_show* show);

/**
 * \brief showFromJson(): reads a show from JSON.
 * \param show Receives it, replacing what it held; left as it was on failure.
 * \param text The JSON text, UTF-8, zero-terminated.
 * \param error On failure, where and what is wrong ("line 5, column 52: scenes[2].steps[0].fadeMs: ..."), to
 *        release with orvelan_free(); set to null on success. May be null.
 * \return 1 when the text is a show; 0 otherwise.
 */
ORVELAN_DEVKIT_EXPORT int orvelan_show_from_json(orvelan_show* show, const char* text, char** error);

/** \brief One interface this computer is paired with (PairingInfo in C++). Its texts belong to the list it came from. */
typedef struct orvelan_pairing_info
{
    uint32_t serial;       /**< The interface's serial number. */
    const char* label;     /**< What the interface was told this computer is, UTF-8. */
    int64_t paired_at_ms;  /**< When they paired, in milliseconds since 1970-01-01 UTC. */
    const char* paired_at; /**< The same as ISO 8601 text in UTC. */
} orvelan_pairing_info;

/** \brief The pairings kept: made by orvelan_pairings_list(), released by orvelan_pairing_list_free(). */
typedef struct orvelan_pairing_list orvelan_pairing_list;

/**
 * \brief Pairings::setEnabled(): whether the opens of this process read and keep pairings.
 * \param enabled 0: nothing is read or written, every open uses the key alone; 1: pairings are used again (unless
 *        the environment variable ORVELAN_PAIRINGS is "off").
 */
ORVELAN_DEVKIT_EXPORT void orvelan_pairings_set_enabled(int enabled);

/**
 * \brief Pairings::enabled().
 * \return 1 when opens use pairings; 0 after orvelan_pairings_set_enabled(0) or with ORVELAN_PAIRINGS=off.
 */
ORVELAN_DEVKIT_EXPORT int orvelan_pairings_enabled(void);

/**
 * \brief Pairings::list(): the pairings kept, in the order of their serial numbers.
 * \return The list (possibly empty), or null when the memory for it could not be had.
 */
ORVELAN_DEVKIT_EXPORT orvelan_pairing_list* orvelan_pairings_list(void);

/**
 * \brief Releases a list of pairings; the texts of its entries go with it.
 * \param list The list, or null.
 */
ORVELAN_DEVKIT_EXPORT void orvelan_pairing_list_free(orvelan_pairing_list* list);

/**
 * \brief How many pairings a list holds.
 * \param list The list.
 * \return The count; 0 for a null list.
 */
ORVELAN_DEVKIT_EXPORT int orvelan_pairing_list_count(const orvelan_pairing_list* list);

/**
 * \brief One entry of a list of pairings.
 * \param list The list.
 * \param entry From 0 to orvelan_pairing_list_count() - 1.
 * \param info Receives the entry; its texts stay valid while the list lives.
 * \return 1; 0 when the list or info is null or entry is out of range.
 */
ORVELAN_DEVKIT_EXPORT int orvelan_pairing_list_get(const orvelan_pairing_list* list, int entry, orvelan_pairing_info* info);

/**
 * \brief Pairings::forget(): forgets the pairing with one interface; its next open uses the key and pairs again.
 * \param serial The interface's serial number.
 * \return 1 when no pairing with it is kept any more (also when there was none); 0 when its file could not be
 *         removed (said to the message handler).
 */
ORVELAN_DEVKIT_EXPORT int orvelan_pairings_forget(uint32_t serial);

/**
 * \brief Pairings::forgetAll(): forgets every pairing.
 * \return How many were forgotten; -1 when one could not be (said to the message handler).
 */
ORVELAN_DEVKIT_EXPORT int orvelan_pairings_forget_all(void);

/**
 * \brief Pairings::directory(): where the pairings are kept.
 * \return The path, UTF-8 and zero-terminated, to release with orvelan_free(); null when memory ran out.
 */
ORVELAN_DEVKIT_EXPORT char* orvelan_pairings_directory(void);

/**
 * \brief Releases text the library allocated (orvelan_show_to_json(), the error of orvelan_show_from_json()).
 * \param memory The text, or null.
 */
ORVELAN_DEVKIT_EXPORT void orvelan_free(void* memory);

#ifdef __cplusplus
}
#endif
