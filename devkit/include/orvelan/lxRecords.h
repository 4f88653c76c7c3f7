// The records the device library exchanges with its callers, and their fixed C layout. Depends on nothing.
#pragma once

/**
 * \file lxRecords.h
 * \brief The records DevKit reads and writes: firmware version, DMX timings, and the stand-alone show's parts.
 */

#include <cstddef>
#include <cstdint>

// Records keep their natural C layout: the layout checks below are the contract with callers
// that hand these records around by reference. On the wire they travel field by field.
/// The interface's firmware version, as DevKit::readFirmwareVersion() reads it: major.minor.revision.build.
struct lxFirmwareVersion
{
    std::uint8_t major;    ///< Major version.
    std::uint8_t minor;    ///< Minor version.
    std::uint8_t revision; ///< Revision.
    std::uint8_t build;    ///< Build number.
};

/// The four DMX timings of DevKit::readDmxConfig() and DevKit::writeDmxConfig(). The factory setting is break 46
/// (184 us), mark after break 4 (16 us), period 25 ms and delay 0. DMX512-A asks for a break of at least 92 us
/// (23) and a mark after break of at least 12 us (3): the library sends what it is given, so the caller checks.
struct lxDmxConfig
{
    std::uint8_t breakTime; ///< Break, in units of 4 us.
    std::uint8_t mabTime;   ///< Mark after break, in units of 4 us.
    std::uint8_t period;    ///< From one break to the next, in ms: the line's rate (a frame per period), not a minimum gap.
    std::uint8_t delay;     ///< An extra pause between frames, in ms.
};

/// A stand-alone show's settings (DevKit::setStandAloneDevice()).
struct lxDevice
{
    std::int32_t channelsU1;   ///< How many of universe 1's channels the show outputs, 0 to 512; the rest are 0.
    std::int32_t channelsU2;   ///< How many of universe 2's channels the show outputs, 0 to 512.
    std::uint8_t ioConfig;     ///< 0: DMX 1 out; 1: DMX 1 and DMX 2 out; 2: DMX 1 out and DMX 2 in.
    std::uint8_t defaultScene; ///< The scene played when no host drives the output: k for the k-th, 0 for none.
};

/// A scene of the stand-alone show and what starts it (DevKit::addStandAloneScene()); its steps follow it.
/// A trigger numbered 0 is no trigger; when several scenes match, the lowest-numbered one starts.
struct lxScene
{
    std::int32_t paramA;       ///< Reserved: 0.
    std::int32_t paramB;       ///< Reserved: 0.
    std::uint8_t button;       ///< Button k starts this scene; 0 for none.
    std::uint8_t contact;      ///< Contact k starts this scene; 0 for none.
    std::uint8_t remote;       ///< Remote k starts this scene; 0 for none.
    std::uint8_t dmxInChannel; ///< In I/O configuration 2, DMX input channel k starts it when it rises to dmxInLevel.
    std::uint8_t dmxInLevel;   ///< The level dmxInChannel must rise to.
};

/// The levels a step holds: universe 1's 512, then universe 2's.
constexpr int lxStepChannelCount = 1024;
/// The levels of one universe, as DevKit::writeDmxUniverse() sends them.
constexpr int lxUniverseSize = 512;

/// A step of the last scene added (DevKit::addStandAloneStep()): the scene's steps play in order and loop.
struct lxStep
{
    std::int32_t paramA;                       ///< Fade time into the step, in ms (negative counts as 0).
    std::int32_t paramB;                       ///< Hold time after the fade, in ms (negative counts as 0).
    std::uint8_t channels[lxStepChannelCount]; ///< Levels: [0, 511] universe 1's channels, [512, 1023] universe 2's.
};

static_assert(sizeof(lxFirmwareVersion) == 4, "lxFirmwareVersion is 4 bytes");
static_assert(offsetof(lxFirmwareVersion, major) == 0, "lxFirmwareVersion::major");
static_assert(offsetof(lxFirmwareVersion, minor) == 1, "lxFirmwareVersion::minor");
static_assert(offsetof(lxFirmwareVersion, revision) == 2, "lxFirmwareVersion::revision");
static_assert(offsetof(lxFirmwareVersion, build) == 3, "lxFirmwareVersion::build");

static_assert(sizeof(lxDmxConfig) == 4, "lxDmxConfig is 4 bytes");
static_assert(offsetof(lxDmxConfig, breakTime) == 0, "lxDmxConfig::breakTime");
static_assert(offsetof(lxDmxConfig, mabTime) == 1, "lxDmxConfig::mabTime");
static_assert(offsetof(lxDmxConfig, period) == 2, "lxDmxConfig::period");
static_assert(offsetof(lxDmxConfig, delay) == 3, "lxDmxConfig::delay");

static_assert(sizeof(lxDevice) == 12, "lxDevice is 12 bytes with its tail padding");
static_assert(offsetof(lxDevice, channelsU1) == 0, "lxDevice::channelsU1");
static_assert(offsetof(lxDevice, channelsU2) == 4, "lxDevice::channelsU2");
static_assert(offsetof(lxDevice, ioConfig) == 8, "lxDevice::ioConfig");
static_assert(offsetof(lxDevice, defaultScene) == 9, "lxDevice::defaultScene");

static_assert(sizeof(lxScene) == 16, "lxScene is 16 bytes with its tail padding");
static_assert(offsetof(lxScene, paramA) == 0, "lxScene::paramA");
static_assert(offsetof(lxScene, paramB) == 4, "lxScene::paramB");
static_assert(offsetof(lxScene, button) == 8, "lxScene::button");
static_assert(offsetof(lxScene, contact) == 9, "lxScene::contact");
static_assert(offsetof(lxScene, remote) == 10, "lxScene::remote");
static_assert(offsetof(lxScene, dmxInChannel) == 11, "lxScene::dmxInChannel");
static_assert(offsetof(lxScene, dmxInLevel) == 12, "lxScene::dmxInLevel");

static_assert(sizeof(lxStep) == 1032, "lxStep is 1032 bytes");
static_assert(offsetof(lxStep, paramA) == 0, "lxStep::paramA");
static_assert(offsetof(lxStep, paramB) == 4, "lxStep::paramB");
static_assert(offsetof(lxStep, channels) == 8, "lxStep::channels");
