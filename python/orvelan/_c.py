"""The C interface of liborvelan-devkit.so.1 as ctypes declares it: its records, handles and every function's types."""

from __future__ import annotations

import ctypes
import ctypes.util
import os

UNIVERSE_SIZE = 512
STEP_CHANNELS = 1024

# The major version this package speaks: the SONAME it loads changes with any break of the library's ABI.
_SONAME = "liborvelan-devkit.so.1"


class FirmwareVersionRecord(ctypes.Structure):
    _fields_ = [("major", ctypes.c_uint8), ("minor", ctypes.c_uint8), ("revision", ctypes.c_uint8), ("build", ctypes.c_uint8)]


class DmxConfigRecord(ctypes.Structure):
    _fields_ = [("breakTime", ctypes.c_uint8), ("mabTime", ctypes.c_uint8), ("period", ctypes.c_uint8), ("delay", ctypes.c_uint8)]


class DeviceRecord(ctypes.Structure):
    _fields_ = [("channelsU1", ctypes.c_int32), ("channelsU2", ctypes.c_int32), ("ioConfig", ctypes.c_uint8),
                ("defaultScene", ctypes.c_uint8)]


class SceneRecord(ctypes.Structure):
    _fields_ = [("paramA", ctypes.c_int32), ("paramB", ctypes.c_int32), ("button", ctypes.c_uint8),
                ("contact", ctypes.c_uint8), ("remote", ctypes.c_uint8), ("dmxInChannel", ctypes.c_uint8),
                ("dmxInLevel", ctypes.c_uint8)]


class StepRecord(ctypes.Structure):
    _fields_ = [("paramA", ctypes.c_int32), ("paramB", ctypes.c_int32), ("channels", ctypes.c_uint8 * STEP_CHANNELS)]


class InterfaceInfoRecord(ctypes.Structure):
    _fields_ = [("link", ctypes.c_int), ("index", ctypes.c_int), ("endpoint", ctypes.c_char_p), ("port", ctypes.c_uint16),
                ("local_address", ctypes.c_char_p), ("is_virtual", ctypes.c_int), ("answering", ctypes.c_int),
                ("firmware", FirmwareVersionRecord), ("universes", ctypes.c_int), ("serial", ctypes.c_uint32)]


class PairingInfoRecord(ctypes.Structure):
    _fields_ = [("serial", ctypes.c_uint32), ("label", ctypes.c_char_p), ("paired_at_ms", ctypes.c_int64),
                ("paired_at", ctypes.c_char_p)]


class RdmUidRecord(ctypes.Structure):
    _fields_ = [("manufacturer", ctypes.c_uint16), ("device", ctypes.c_uint32)]


class RdmDeviceInfoRecord(ctypes.Structure):
    _fields_ = [("protocol_version", ctypes.c_uint16), ("model", ctypes.c_uint16), ("product_category", ctypes.c_uint16),
                ("software_version", ctypes.c_uint32), ("footprint", ctypes.c_uint16), ("personality", ctypes.c_uint8),
                ("personalities", ctypes.c_uint8), ("start_address", ctypes.c_uint16), ("sub_devices", ctypes.c_uint16),
                ("sensors", ctypes.c_uint8)]


MESSAGE_HANDLER = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_int, ctypes.c_char_p)

_p = ctypes.c_void_p
_int = ctypes.c_int
_bytes = ctypes.c_char_p
_levels = ctypes.POINTER(ctypes.c_uint8)

# name: (result, argument types)
_FUNCTIONS = {
    "orvelan_failure_text": (_bytes, [_int]),
    "orvelan_failure_advice": (_bytes, [_int]),
    "orvelan_failure_name": (_bytes, [_int]),
    "orvelan_set_message_handler": (None, [MESSAGE_HANDLER, _p]),
    "orvelan_devkit_version": (_int, []),
    "orvelan_devkit_version_string": (_bytes, []),
    "orvelan_list_usb": (_p, []),
    "orvelan_list_ethernet": (_p, [_bytes, ctypes.POINTER(_int)]),
    "orvelan_interface_list_free": (None, [_p]),
    "orvelan_interface_list_count": (_int, [_p]),
    "orvelan_interface_list_get": (_int, [_p, _int, ctypes.POINTER(InterfaceInfoRecord)]),
    "orvelan_session_new": (_p, []),
    "orvelan_session_free": (None, [_p]),
    "orvelan_session_open": (_int, [_p, _p, _int, _bytes, _int]),
    "orvelan_session_open_usb": (_int, [_p, _int, _bytes, _int]),
    "orvelan_session_open_ethernet": (_int, [_p, _bytes, _int, _bytes, _int]),
    "orvelan_session_is_open": (_int, [_p]),
    "orvelan_session_close": (_int, [_p]),
    "orvelan_session_universes": (_int, [_p]),
    "orvelan_session_read_firmware_version": (_int, [_p, ctypes.POINTER(FirmwareVersionRecord)]),
    "orvelan_session_read_dmx_config": (_int, [_p, ctypes.POINTER(DmxConfigRecord)]),
    "orvelan_session_write_dmx_config": (_int, [_p, ctypes.POINTER(DmxConfigRecord)]),
    "orvelan_session_read_key": (_int, [_p, _levels, _int, ctypes.POINTER(_int)]),
    "orvelan_session_write_key": (_int, [_p, _bytes, _int]),
    "orvelan_session_write_dmx_universe": (_int, [_p, _int, _levels]),
    "orvelan_session_read_live_levels": (_int, [_p, _int, _levels]),
    "orvelan_session_write_show": (_int, [_p, _p]),
    "orvelan_session_read_show": (_int, [_p, _p]),
    "orvelan_rdm_uid_text": (_int, [RdmUidRecord, ctypes.c_char_p, _int]),
    "orvelan_rdm_uid_parse": (_int, [_bytes, ctypes.POINTER(RdmUidRecord)]),
    "orvelan_rdm_nack_reason_text": (_int, [ctypes.c_uint16, ctypes.c_char_p, _int]),
    "orvelan_session_discover_rdm": (_int, [_p, _int, _int, ctypes.POINTER(RdmUidRecord), _int, ctypes.POINTER(_int)]),
    "orvelan_session_rdm_get": (_int, [_p, _int, RdmUidRecord, ctypes.c_uint16, ctypes.c_uint16, _bytes, _int, _levels, _int,
                                       ctypes.POINTER(_int)]),
    "orvelan_session_rdm_set": (_int, [_p, _int, RdmUidRecord, ctypes.c_uint16, ctypes.c_uint16, _bytes, _int]),
    "orvelan_session_last_rdm_nack_reason": (ctypes.c_uint16, [_p]),
    "orvelan_session_rdm_device_info": (_int, [_p, _int, RdmUidRecord, ctypes.POINTER(RdmDeviceInfoRecord)]),
    "orvelan_session_rdm_start_address": (_int, [_p, _int, RdmUidRecord, ctypes.POINTER(ctypes.c_uint16)]),
    "orvelan_session_set_rdm_start_address": (_int, [_p, _int, RdmUidRecord, ctypes.c_uint16]),
    "orvelan_session_rdm_identify": (_int, [_p, _int, RdmUidRecord, ctypes.POINTER(_int)]),
    "orvelan_session_set_rdm_identify": (_int, [_p, _int, RdmUidRecord, _int]),
    "orvelan_session_rdm_label": (_int, [_p, _int, RdmUidRecord, _int, ctypes.c_char_p, _int]),
    "orvelan_session_set_rdm_device_label": (_int, [_p, _int, RdmUidRecord, _bytes]),
    "orvelan_session_rdm_supported_parameters": (_int, [_p, _int, RdmUidRecord, ctypes.POINTER(ctypes.c_uint16), _int,
                                                        ctypes.POINTER(_int)]),
    "orvelan_session_rdm_personality": (_int, [_p, _int, RdmUidRecord, ctypes.POINTER(_int), ctypes.POINTER(_int)]),
    "orvelan_session_set_rdm_personality": (_int, [_p, _int, RdmUidRecord, _int]),
    "orvelan_session_rdm_personality_description": (_int, [_p, _int, RdmUidRecord, _int, ctypes.POINTER(_int), ctypes.c_char_p,
                                                           _int]),
    "orvelan_session_last_failure": (_int, [_p]),
    "orvelan_session_last_failure_text": (_bytes, [_p]),
    "orvelan_show_new": (_p, []),
    "orvelan_show_free": (None, [_p]),
    "orvelan_show_get_device": (_int, [_p, ctypes.POINTER(DeviceRecord)]),
    "orvelan_show_set_device": (_int, [_p, ctypes.POINTER(DeviceRecord)]),
    "orvelan_show_scene_count": (_int, [_p]),
    "orvelan_show_add_scene": (_int, [_p, ctypes.POINTER(SceneRecord)]),
    "orvelan_show_get_scene": (_int, [_p, _int, ctypes.POINTER(SceneRecord)]),
    "orvelan_show_step_count": (_int, [_p, _int]),
    "orvelan_show_add_step": (_int, [_p, _int, ctypes.POINTER(StepRecord)]),
    "orvelan_show_get_step": (_int, [_p, _int, _int, ctypes.POINTER(StepRecord)]),
    "orvelan_show_stored_size": (_int, [_p]),
    # Text the library allocates comes back as a plain pointer, so that it can be released.
    "orvelan_show_to_json": (_p, [_p]),
    "orvelan_show_from_json": (_int, [_p, _bytes, ctypes.POINTER(_p)]),
    "orvelan_free": (None, [_p]),
    "orvelan_pairings_set_enabled": (None, [_int]),
    "orvelan_pairings_enabled": (_int, []),
    "orvelan_pairings_list": (_p, []),
    "orvelan_pairing_list_free": (None, [_p]),
    "orvelan_pairing_list_count": (_int, [_p]),
    "orvelan_pairing_list_get": (_int, [_p, _int, ctypes.POINTER(PairingInfoRecord)]),
    "orvelan_pairings_forget": (_int, [ctypes.c_uint32]),
    "orvelan_pairings_forget_all": (_int, []),
    "orvelan_pairings_directory": (_p, []),
}


def _load() -> ctypes.CDLL:
    """The library: ORVELAN_DEVKIT_LIBRARY if set, else the SONAME through the system's search path."""
    path = os.environ.get("ORVELAN_DEVKIT_LIBRARY") or _SONAME
    try:
        library = ctypes.CDLL(path)
    except OSError:
        found = ctypes.util.find_library("orvelan-devkit")
        if not found:
            raise ImportError(f"{_SONAME} not found: install liborvelan-devkit1, or set ORVELAN_DEVKIT_LIBRARY") from None
        library = ctypes.CDLL(found)
    for name, (result, arguments) in _FUNCTIONS.items():
        function = getattr(library, name)
        function.restype = result
        function.argtypes = arguments
    return library


lib = _load()


def take_text(pointer: int | None) -> str | None:
    """Text the library allocated, as str; released here."""
    if not pointer:
        return None
    try:
        return ctypes.string_at(pointer).decode("utf-8")
    finally:
        lib.orvelan_free(pointer)
