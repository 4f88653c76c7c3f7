// The records the device library exchanges with its callers, and their fixed C layout. Depends on nothing.
#pragma once

#include <cstddef>
#include <cstdint>

// Records keep their natural C layout: the layout checks below are the contract with callers
// that hand these records around by reference. On the wire they travel field by field.
struct lxFirmwareVersion
{
    std::uint8_t major;
    std::uint8_t minor;
    std::uint8_t revision;
    std::uint8_t build;
};

struct lxDmxConfig
{
    std::uint8_t breakTime;
    std::uint8_t mabTime;
    std::uint8_t period;
    std::uint8_t delay;
};

struct lxDevice
{
    std::int32_t channelsU1;
    std::int32_t channelsU2;
    std::uint8_t ioConfig;
    std::uint8_t defaultScene;
};

struct lxScene
{
    std::int32_t paramA;
    std::int32_t paramB;
    std::uint8_t button;
    std::uint8_t contact;
    std::uint8_t remote;
    std::uint8_t dmxInChannel;
    std::uint8_t dmxInLevel;
};

constexpr int lxStepChannelCount = 1024;
constexpr int lxUniverseSize = 512;

struct lxStep
{
    std::int32_t paramA;
    std::int32_t paramB;
    std::uint8_t channels[lxStepChannelCount];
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
