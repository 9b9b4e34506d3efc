/* Camera SDK declarations, as this program uses them.
 *
 * Status results: 0 is success, -1 (all bits set) is failure. The program links
 * a library named "tarnix": the simulated camera in sim/ by default, or the
 * vendor's library (see the TARNIX_SDK_LIBRARY CMake option). */
#ifndef TARNIX_H
#define TARNIX_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Opaque camera handle; null when no camera is open. */
typedef void *TarnixHandle;

enum {
    CONTROL_GAIN = 6,
    CONTROL_OFFSET = 7,
    CONTROL_EXPOSURE = 8, /* microseconds */
    CONTROL_TRANSFERBIT = 10, /* bits per sample */
    CONTROL_USBTRAFFIC = 12,
    CONTROL_BIN_2X2 = 22,
    CONTROL_BIN_3X3 = 23,
    CONTROL_BIN_4X4 = 24,
    CONTROL_COLOR_SENSOR = 59
};

enum { STREAM_MODE_LIVE = 1 };

/* Ids and read-mode names are written into a 40-byte buffer. */
enum { TARNIX_TEXT_LENGTH = 40 };

int InitTARNIXResource(void);
int ReleaseTARNIXResource(void);
uint32_t ScanTARNIX(void);
int GetTARNIXId(uint32_t index, char *id);
TarnixHandle OpenTARNIX(const char *id);
int GetTARNIXNumberOfReadModes(TarnixHandle handle, uint32_t *count);
int GetTARNIXReadModeName(TarnixHandle handle, uint32_t index, char *name);
int SetTARNIXReadMode(TarnixHandle handle, uint32_t index);
int SetTARNIXStreamMode(TarnixHandle handle, uint8_t mode);
int InitTARNIX(TarnixHandle handle);
/* 0 when the camera has the control or feature. */
int IsTARNIXControlAvailable(TarnixHandle handle, int controlId);
int GetTARNIXChipInfo(TarnixHandle handle, double *chipWidth, double *chipHeight,
                      uint32_t *imageWidth, uint32_t *imageHeight, double *pixelWidth,
                      double *pixelHeight, uint32_t *bpp);
int GetTARNIXParamMinMaxStep(TarnixHandle handle, int controlId, double *min, double *max,
                             double *step);
int SetTARNIXParam(TarnixHandle handle, int controlId, double value);
int SetTARNIXDebayerOnOff(TarnixHandle handle, bool on);
int SetTARNIXBinMode(TarnixHandle handle, uint32_t binX, uint32_t binY);
int SetTARNIXResolution(TarnixHandle handle, uint32_t x, uint32_t y, uint32_t width,
                        uint32_t height);
/* Bytes enough for any frame of the camera. */
uint32_t GetTARNIXMemLength(TarnixHandle handle);
int BeginTARNIXLive(TarnixHandle handle);
int StopTARNIXLive(TarnixHandle handle);
/* 0: one frame written into buffer (GetTARNIXMemLength bytes); else no frame yet. */
int GetTARNIXLiveFrame(TarnixHandle handle, uint32_t *width, uint32_t *height, uint32_t *bpp,
                       uint32_t *channels, uint8_t *buffer);
int CloseTARNIX(TarnixHandle handle);

#ifdef __cplusplus
}
#endif

#endif
