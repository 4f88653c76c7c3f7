"""The stand-alone show as a value: scenes of triggers and steps, the device settings, and its JSON form."""

from __future__ import annotations

import ctypes
from dataclasses import dataclass, field
from typing import Sequence

from ._c import STEP_CHANNELS, DeviceRecord, SceneRecord, StepRecord, lib, take_text
from .failure import Failure, OrvelanError


@dataclass
class Device:
    """The show's stand-alone settings: channels per universe, I/O configuration (0-2) and the scene at power-up."""

    channels_u1: int = 0
    channels_u2: int = 0
    io_config: int = 0
    default_scene: int = 0


@dataclass
class Triggers:
    """What starts a scene: button, contact and remote numbers, and a DMX input channel and level."""

    button: int = 0
    contact: int = 0
    remote: int = 0
    dmx_in_channel: int = 0
    dmx_in_level: int = 0


@dataclass
class Step:
    """One step: a fade and a hold in milliseconds, and up to 1024 levels (channels 513-1024 are universe 2's)."""

    fade_ms: int = 0
    hold_ms: int = 0
    levels: bytes = field(default=b"")


class Show:
    """A show held by the library. Build it with add_scene() and add_step(), or read it from JSON."""

    def __init__(self) -> None:
        self._handle = lib.orvelan_show_new()
        if not self._handle:
            raise MemoryError("no memory for a show")

    def __del__(self) -> None:
        handle = getattr(self, "_handle", None)
        if handle:
            lib.orvelan_show_free(handle)
            self._handle = None

    @classmethod
    def from_json(cls, text: str) -> "Show":
        """Reads a show in the orvelan command's JSON format; ValueError says where and what is wrong."""
        show = cls()
        error = ctypes.c_void_p()
        if not lib.orvelan_show_from_json(show._handle, text.encode("utf-8"), ctypes.byref(error)):
            raise ValueError(take_text(error.value) or "not a show")
        return show

    def to_json(self) -> str:
        """The show as JSON, the format from_json() reads."""
        text = take_text(lib.orvelan_show_to_json(self._handle))
        if text is None:
            raise MemoryError("no memory for the show's text")
        return text

    @property
    def device(self) -> Device:
        """The stand-alone settings."""
        record = DeviceRecord()
        lib.orvelan_show_get_device(self._handle, ctypes.byref(record))
        return Device(record.channelsU1, record.channelsU2, record.ioConfig, record.defaultScene)

    @device.setter
    def device(self, device: Device) -> None:
        record = DeviceRecord(device.channels_u1, device.channels_u2, device.io_config, device.default_scene)
        lib.orvelan_show_set_device(self._handle, ctypes.byref(record))

    @property
    def scene_count(self) -> int:
        """How many scenes the show has."""
        return lib.orvelan_show_scene_count(self._handle)

    def add_scene(self, triggers: Triggers | None = None) -> int:
        """Adds a scene with no steps after the others; returns its number from 0."""
        t = triggers or Triggers()
        record = SceneRecord(0, 0, t.button, t.contact, t.remote, t.dmx_in_channel, t.dmx_in_level)
        number = lib.orvelan_show_add_scene(self._handle, ctypes.byref(record))
        if number < 0:
            raise MemoryError("no memory for a scene")
        return number

    def triggers(self, scene: int) -> Triggers:
        """One scene's triggers; IndexError for a scene the show does not have."""
        record = SceneRecord()
        if not lib.orvelan_show_get_scene(self._handle, scene, ctypes.byref(record)):
            raise IndexError(f"the show has no scene {scene}")
        return Triggers(record.button, record.contact, record.remote, record.dmxInChannel, record.dmxInLevel)

    def step_count(self, scene: int) -> int:
        """How many steps a scene has (0 for a scene the show does not have)."""
        return lib.orvelan_show_step_count(self._handle, scene)

    def add_step(self, scene: int, fade_ms: int, hold_ms: int, levels: Sequence[int] | bytes) -> int:
        """Adds a step after a scene's others; returns its number from 0."""
        if len(levels) > STEP_CHANNELS:
            raise ValueError(f"a step has at most {STEP_CHANNELS} levels")
        record = StepRecord(fade_ms, hold_ms)
        ctypes.memmove(record.channels, bytes(levels), len(levels))
        number = lib.orvelan_show_add_step(self._handle, scene, ctypes.byref(record))
        if number < 0:
            raise IndexError(f"the show has no scene {scene}")
        return number

    def step(self, scene: int, step: int) -> Step:
        """One step of a scene; IndexError when there is no such step."""
        record = StepRecord()
        if not lib.orvelan_show_get_step(self._handle, scene, step, ctypes.byref(record)):
            raise IndexError(f"the show has no step {step} in scene {scene}")
        return Step(record.paramA, record.paramB, bytes(record.channels))

    @property
    def stored_size(self) -> int:
        """The bytes an interface needs to store the show."""
        return lib.orvelan_show_stored_size(self._handle)


__all__ = ["Device", "Failure", "OrvelanError", "Show", "Step", "Triggers"]
