/* Opens the first interface on USB through the C interface, sets channel 1 to a level for two seconds, and closes
 * it. Usage: open_and_set [LEVEL] (200 unless given). */
/* nanosleep is POSIX, which plain -std=c99 leaves out. */
#define _POSIX_C_SOURCE 199309L

#include <orvelan/devkit_c.h>

#include <stdio.h>
#include <stdlib.h>
#include <time.h>

int main(int argc, char** argv)
{
    const int level = argc > 1 ? atoi(argv[1]) : 200;
    const struct timespec frameTime = {0, 40 * 1000 * 1000};
    unsigned char levels[lxUniverseSize] = {0};
    lxFirmwareVersion firmware;
    int frame;
    int closed;
    orvelan_devkit* devkit = orvelan_devkit_new();

    if (!devkit || level < 0 || level > 255)
        return 2;
    /* A fresh interface has the empty key; for another, pass its bytes and their count. */
    if (orvelan_devkit_get_number_of_connected_usb_devices(devkit) == 0
        || !orvelan_devkit_open_usb_device(devkit, 0, NULL, 0)) {
        fprintf(stderr, "open: %s\n", orvelan_devkit_last_failure_text(devkit));
        orvelan_devkit_free(devkit);
        return 1;
    }
    if (orvelan_devkit_read_firmware_version(devkit, 0, &firmware))
        printf("firmware %d.%d.%d.%d\n", firmware.major, firmware.minor, firmware.revision, firmware.build);

    levels[0] = (unsigned char)level; /* channel 1 */
    /* Live frames are not acknowledged: send them for as long as the level should hold, 25 a second. */
    for (frame = 0; frame < 50; ++frame) {
        if (!orvelan_devkit_write_dmx_universe(devkit, 0, 0, levels)) {
            fprintf(stderr, "levels: %s\n", orvelan_devkit_last_failure_text(devkit));
            break;
        }
        nanosleep(&frameTime, NULL);
    }
    if (frame == 50)
        printf("channel 1 set to %d\n", level);
    closed = orvelan_devkit_close_device(devkit, 0);
    orvelan_devkit_free(devkit);
    return frame == 50 && closed ? 0 : 1;
}
