/* The C interface seen from C99: its records keep lxRecords.h's layout, and a null handle or record is refused. */
#include <orvelan/devkit_c.h>

#include <stddef.h>
#include <stdio.h>
#include <string.h>

/* C99 has no static_assert: an array of negative size stops the build instead. */
#define LAYOUT_CHECK(name, condition) typedef char layout_check_##name[(condition) ? 1 : -1]

LAYOUT_CHECK(firmware_size, sizeof(lxFirmwareVersion) == 4);
LAYOUT_CHECK(firmware_build, offsetof(lxFirmwareVersion, build) == 3);
LAYOUT_CHECK(config_size, sizeof(lxDmxConfig) == 4);
LAYOUT_CHECK(config_delay, offsetof(lxDmxConfig, delay) == 3);
LAYOUT_CHECK(device_size, sizeof(lxDevice) == 12);
LAYOUT_CHECK(device_io_config, offsetof(lxDevice, ioConfig) == 8);
LAYOUT_CHECK(device_default_scene, offsetof(lxDevice, defaultScene) == 9);
LAYOUT_CHECK(scene_size, sizeof(lxScene) == 16);
LAYOUT_CHECK(scene_button, offsetof(lxScene, button) == 8);
LAYOUT_CHECK(scene_dmx_in_level, offsetof(lxScene, dmxInLevel) == 12);
LAYOUT_CHECK(step_size, sizeof(lxStep) == 1032);
LAYOUT_CHECK(step_channels, offsetof(lxStep, channels) == 8);

static int failures = 0;

static void expect(int condition, const char* what)
{
    if (!condition) {
        printf("FAIL: %s\n", what);
        ++failures;
    }
}

static void expectText(const orvelan_devkit* devkit, const char* text, const char* what)
{
    const char* said = orvelan_devkit_last_failure_text(devkit);
    if (!said || strcmp(said, text) != 0) {
        printf("FAIL: %s: the failure text is \"%s\", not \"%s\"\n", what, said ? said : "(null)", text);
        ++failures;
    }
}

static void nullHandleIsRefused(void)
{
    unsigned char levels[lxUniverseSize] = {0};
    unsigned char key[4] = {0};
    lxFirmwareVersion version = {9, 9, 9, 9};
    lxDmxConfig config = {0, 0, 0, 0};
    lxDevice device = {512, 512, 1, 1};
    lxScene scene = {0, 0, 0, 0, 0, 0, 0};
    static lxStep step;

    expect(orvelan_devkit_get_number_of_connected_usb_devices(NULL) == 0, "usb count on a null handle");
    expect(orvelan_devkit_get_number_of_connected_ethernet_devices(NULL) == 0, "ethernet count on a null handle");
    expect(orvelan_devkit_connect(NULL, (const unsigned char*)"127.0.0.1", 9) == 0, "connect on a null handle");
    expect(orvelan_devkit_open_usb_device(NULL, 0, NULL, 0) == 0, "usb open on a null handle");
    expect(orvelan_devkit_open_ethernet_device(NULL, 0, NULL, 0) == 0, "ethernet open on a null handle");
    expect(orvelan_devkit_close_device(NULL, 0) == 0, "close on a null handle");
    expect(orvelan_devkit_get_number_of_universes(NULL, 0) == 0, "universes on a null handle");
    expect(orvelan_devkit_read_firmware_version(NULL, 0, &version) == 0, "firmware on a null handle");
    expect(version.major == 9, "firmware on a null handle left the record alone");
    expect(orvelan_devkit_read_dmx_config(NULL, 0, &config) == 0, "read timings on a null handle");
    expect(orvelan_devkit_write_dmx_config(NULL, 0, &config) == 0, "write timings on a null handle");
    expect(orvelan_devkit_read_key(NULL, 0, key, (int)sizeof key) == 0, "read key on a null handle");
    expect(orvelan_devkit_write_key(NULL, 0, key, (int)sizeof key) == 0, "write key on a null handle");
    expect(orvelan_devkit_write_dmx_universe(NULL, 0, 0, levels) == 0, "levels on a null handle");
    orvelan_devkit_clear_stand_alone_data(NULL);
    orvelan_devkit_set_stand_alone_device(NULL, 0, &device);
    orvelan_devkit_add_stand_alone_scene(NULL, &scene);
    orvelan_devkit_add_stand_alone_step(NULL, &step);
    expect(orvelan_devkit_write_stand_alone_data(NULL, 0) == 0, "show on a null handle");
    expectText(NULL, "No DevKit handle was given.", "a null handle");
    orvelan_devkit_free(NULL);
}

/* With no interface open, each call reaches DevKit and brings back its reason, or this layer's for a null record. */
static void callsReachDevKit(void)
{
    unsigned char levels[lxUniverseSize] = {0};
    lxFirmwareVersion version = {0, 0, 0, 0};
    lxDmxConfig config = {0, 0, 0, 0};
    lxDevice device = {512, 512, 1, 1};
    lxScene scene = {0, 0, 0, 0, 0, 0, 0};
    orvelan_devkit* devkit = orvelan_devkit_new();
    if (!devkit) {
        expect(0, "a new handle");
        return;
    }
    expectText(devkit, "", "a new handle");

    expect(orvelan_devkit_read_firmware_version(devkit, 0, &version) == 0, "firmware with none open");
    expectText(devkit, "No interface is open.", "firmware with none open");
    expect(orvelan_devkit_read_firmware_version(devkit, 0, NULL) == 0, "firmware into a null record");
    expectText(devkit, "A record the call needs was given as a null pointer.", "firmware into a null record");
    expect(orvelan_devkit_read_dmx_config(devkit, 0, NULL) == 0, "timings into a null record");
    expect(orvelan_devkit_write_dmx_config(devkit, 0, NULL) == 0, "timings from a null record");
    expect(orvelan_devkit_write_dmx_config(devkit, 0, &config) == 0, "timings with none open");
    expectText(devkit, "No interface is open.", "a later call forgets this layer's reason");
    expect(orvelan_devkit_write_dmx_universe(devkit, 0, 0, levels) == 0, "levels with none open");
    expect(orvelan_devkit_get_number_of_universes(devkit, 0) == 0, "universes with none open");
    /* The address and its length travel as given: a length that cuts it short is not this computer's address. */
    expect(orvelan_devkit_connect(devkit, (const unsigned char*)"127.0.0.1", 3) == 0, "connect to \"127\"");
    expectText(devkit, "That address belongs to none of this computer's network interfaces.", "connect to \"127\"");

    /* A show with a null scene is not sent as a show without it. */
    orvelan_devkit_set_stand_alone_device(devkit, 0, &device);
    orvelan_devkit_add_stand_alone_scene(devkit, NULL);
    expect(orvelan_devkit_write_stand_alone_data(devkit, 0) == 0, "a show with a null scene");
    expectText(devkit, "A device, scene or step given to this show was a null pointer.", "a show with a null scene");
    orvelan_devkit_clear_stand_alone_data(devkit);
    orvelan_devkit_set_stand_alone_device(devkit, 0, &device);
    orvelan_devkit_add_stand_alone_scene(devkit, &scene);
    expect(orvelan_devkit_write_stand_alone_data(devkit, 0) == 0, "a whole show with none open");
    expectText(devkit, "No interface is open.", "clearing the show forgets the null scene");
    orvelan_devkit_free(devkit);
}

int main(void)
{
    nullHandleIsRefused();
    callsReachDevKit();
    if (failures == 0)
        printf("PASS: the C interface\n");
    return failures == 0 ? 0 : 1;
}
