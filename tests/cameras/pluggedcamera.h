// The emulated camera of the transport a program runs on (TARNIX_GENICAM_INTERFACES:
// GigEVision, or else USB3Vision), plugged in anew (GigE Vision: powered on anew) as each
// camera of a table or a run, with its registers and one-shot faults as at power-on. For the
// programs of bad cameras, which link both emulators.
#ifndef PLUGGEDCAMERA_H
#define PLUGGEDCAMERA_H

#include "gigecamera.h"
#include "u3vcamera.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace emulated {

inline bool onGige()
{
    const char *interfaces = std::getenv("TARNIX_GENICAM_INTERFACES");
    return interfaces && std::strcmp(interfaces, "GigEVision") == 0;
}

class PluggedCamera
{
public:
    // Every camera at 50 frames a second.
    bool plug(u3v::Layout layout, bool colour, const u3v::Faults &faults,
              const std::string &serial, std::string *error)
    {
        auto set = [&](auto &o) {
            o.layout = layout;
            o.colour = colour;
            o.faults = faults;
            o.framesPerSecond = 50;
            o.identity.serial = serial;
        };
        if (onGige()) {
            gige::GigeOptions o;
            set(o);
            id_ = o.identity.vendor + "-" + o.identity.model + "-" + serial;
            gige_.reset(); // its port is free again for the next one
            gige_.reset(new gige::GigeCamera(o));
            return gige_->start(error);
        }
        u3v::CameraOptions o;
        set(o);
        id_ = o.identity.vendor + "-" + o.identity.guid + "-" + serial;
        if (!usb_) {
            usb_.reset(new u3v::U3vCamera(o));
            return usb_->start(error);
        }
        usb_->unplug();
        usb_->replug(o);
        return true;
    }

    // Aravis's id of the camera plugged in last.
    const std::string &id() const { return id_; }

private:
    std::unique_ptr<u3v::U3vCamera> usb_;
    std::unique_ptr<gige::GigeCamera> gige_;
    std::string id_;
};

} // namespace emulated

#endif
