/* Camera SDK declarations, as this program uses them.
 *
 * Status results: 0 is success, -1 (all bits set) is failure. The program links
 * a library named "tarnix": the simulated camera in sim/ by default, or the
 * vendor's library (see the TARNIX_SDK_LIBRARY CMake option). */
#ifndef TARNIX_H
#define TARNIX_H

#include <stdbool.h>
#include <stdint.h>

/* The library exports these functions by their plain C names; a program imports them.
 * The library itself is built with TARNIX_BUILD_LIBRARY defined. */
#if defined(_WIN32)
#if defined(TARNIX_BUILD_LIBRARY)
#define TARNIX_API __declspec(dllexport)
#else
#define TARNIX_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define TARNIX_API __attribute__((visibility("default")))
#else
#define TARNIX_API
#endif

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

TARNIX_API int InitTARNIXResource(void);
TARNIX_API int ReleaseTARNIXResource(void);
TARNIX_API uint32_t ScanTARNIX(void);
TARNIX_API int GetTARNIXId(uint32_t index, char *id);
TARNIX_API TarnixHandle OpenTARNIX(const char *id);
TARNIX_API int GetTARNIXNumberOfReadModes(TarnixHandle handle, uint32_t *count);
TARNIX_API int GetTARNIXReadModeName(TarnixHandle handle, uint32_t index, char *name);
TARNIX_API int SetTARNIXReadMode(TarnixHandle handle, uint32_t index);
TARNIX_API int SetTARNIXStreamMode(TarnixHandle handle, uint8_t mode);
TARNIX_API int InitTARNIX(TarnixHandle handle);
/* 0 when the camera has the control or feature. */
TARNIX_API int IsTARNIXControlAvailable(TarnixHandle handle, int controlId);
TARNIX_API int GetTARNIXChipInfo(TarnixHandle handle, double *chipWidth, double *chipHeight,
                                 uint32_t *imageWidth, uint32_t *imageHeight, double *pixelWidth,
                                 double *pixelHeight, uint32_t *bpp);
TARNIX_API int GetTARNIXParamMinMaxStep(TarnixHandle handle, int controlId, double *min,
                                        double *max, double *step);
TARNIX_API int SetTARNIXParam(TarnixHandle handle, int controlId, double value);
TARNIX_API int SetTARNIXDebayerOnOff(TarnixHandle handle, bool on);
TARNIX_API int SetTARNIXBinMode(TarnixHandle handle, uint32_t binX, uint32_t binY);
TARNIX_API int SetTARNIXResolution(TarnixHandle handle, uint32_t x, uint32_t y, uint32_t width,
                                   uint32_t height);
/* Bytes enough for any frame of the camera. */
TARNIX_API uint32_t GetTARNIXMemLength(TarnixHandle handle);
TARNIX_API int BeginTARNIXLive(TarnixHandle handle);
TARNIX_API int StopTARNIXLive(TarnixHandle handle);
/* 0: one frame written into buffer (GetTARNIXMemLength bytes); else no frame yet. */
TARNIX_API int GetTARNIXLiveFrame(TarnixHandle handle, uint32_t *width, uint32_t *height,
                                  uint32_t *bpp, uint32_t *channels, uint8_t *buffer);
TARNIX_API int CloseTARNIX(TarnixHandle handle);

#ifdef __cplusplus
}
#endif

#endif
