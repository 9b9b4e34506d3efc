#include "camerastate.h"

#include <cstdlib>

int32_t retVal = -1;
TarnixHandle camHandle = nullptr;

double chipWidth = 0;
double chipHeight = 0;
uint32_t maxImageWidth = 0;
uint32_t maxImageHeight = 0;
double pixelWidth = 0;
double pixelHeight = 0;
uint32_t chipBpp = 0;

uint32_t liveWidth = 0;
uint32_t liveHeight = 0;
uint32_t liveBpp = 0;
uint32_t liveChannels = 0;

uint32_t imageWidth = 0;
uint32_t imageHeight = 0;
uint32_t imageBpp = 0;
uint32_t imageChannels = 0;

std::atomic<bool> stopLive {false};
std::atomic<uint32_t> frameCount {0};

uint32_t fpsLastCount = 0;
int64_t fpsNowMs = 0;
int64_t fpsStartMs = 0;
std::atomic<FpsWindow> fpsWindow {FpsWindow {0, 0}};
std::atomic<bool> imageAnnounced {false};
std::atomic<bool> fpsAnnounced {false};
std::atomic<bool> frameAnnounced {false};

uint8_t *liveBuffer = nullptr;
uint8_t *imageBuffer = nullptr;
uint32_t bufferLength = 0;

// Non-recursive: the default QMutex under Qt 5 and Qt 6 alike.
QMutex imageMutex;

void freeFrameBuffers()
{
    // A late announcement must not show a frame of the buffers being released, nor
    // uninitialised memory of the next ones.
    lockImage();
    imageWidth = 0;
    imageHeight = 0;
    unlockImage();
    if (liveBuffer) {
        std::free(liveBuffer);
        liveBuffer = nullptr;
    }
    if (imageBuffer) {
        std::free(imageBuffer);
        imageBuffer = nullptr;
    }
    bufferLength = 0;
}
