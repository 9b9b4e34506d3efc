// Injected failures of SDK calls.
#ifndef SIM_FAULTS_H
#define SIM_FAULTS_H

#include <optional>
#include <string>
#include <vector>

namespace tarnixsim {

class Faults
{
public:
    // count: calls to fail, or negative for always. controlId -1 matches any call.
    void add(const std::string &function, int status, int count, int controlId);
    void clear() { faults_.clear(); }
    // The status this call fails with, if a fault matches; a count-limited fault is used up
    // by one. Calls without a control pass -1. The newest matching fault wins.
    std::optional<int> take(const char *function, int controlId = -1);

private:
    struct Fault
    {
        std::string function;
        int status;
        int count;
        int controlId;
    };
    std::vector<Fault> faults_;
};

bool isSdkFunction(const std::string &name);
// TARNIX_SIM_FAIL: "SetTARNIXBinMode,SetTARNIXParam:8", each name with an optional control
// id, always failing with -1. False (and nothing added) when the text doesn't parse.
bool parseFaultList(const std::string &text, Faults &faults);

} // namespace tarnixsim

#endif
