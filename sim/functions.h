// The SDK's functions, in tarnix.h's order, as one list: X(name) for each. The names that
// faults and the journal take come from it (faults.cpp), and api.cpp checks that each is one
// of its entry points.
#ifndef SIM_FUNCTIONS_H
#define SIM_FUNCTIONS_H

#define TARNIX_SIM_FUNCTIONS(X)                                                                    \
    X(InitTARNIXResource)                                                                          \
    X(ReleaseTARNIXResource)                                                                       \
    X(ScanTARNIX)                                                                                  \
    X(GetTARNIXId)                                                                                 \
    X(OpenTARNIX)                                                                                  \
    X(GetTARNIXNumberOfReadModes)                                                                  \
    X(GetTARNIXReadModeName)                                                                       \
    X(SetTARNIXReadMode)                                                                           \
    X(SetTARNIXStreamMode)                                                                         \
    X(InitTARNIX)                                                                                  \
    X(IsTARNIXControlAvailable)                                                                    \
    X(GetTARNIXChipInfo)                                                                           \
    X(GetTARNIXParamMinMaxStep)                                                                    \
    X(SetTARNIXParam)                                                                              \
    X(SetTARNIXDebayerOnOff)                                                                       \
    X(SetTARNIXBinMode)                                                                            \
    X(SetTARNIXResolution)                                                                         \
    X(GetTARNIXMemLength)                                                                          \
    X(BeginTARNIXLive)                                                                             \
    X(StopTARNIXLive)                                                                              \
    X(GetTARNIXLiveFrame)                                                                          \
    X(CloseTARNIX)

#endif
