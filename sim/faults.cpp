#include "faults.h"

#include "functions.h"
#include "tarnix_sim.h"

#include <cstdlib>

namespace tarnixsim {

void Faults::add(const std::string &function, int status, int count, int controlId)
{
    if (count == 0)
        return;
    faults_.push_back({function, status, count < 0 ? -1 : count, controlId});
}

std::optional<int> Faults::take(const char *function, int controlId)
{
    for (auto it = faults_.rbegin(); it != faults_.rend(); ++it) {
        if (it->function != function || (it->controlId != -1 && it->controlId != controlId))
            continue;
        const int status = it->status;
        if (it->count > 0 && --it->count == 0)
            faults_.erase(std::next(it).base());
        return status;
    }
    return std::nullopt;
}

const std::vector<std::string> &functionNames()
{
#define TARNIX_SIM_NAME(function) #function,
    static const std::vector<std::string> names = {TARNIX_SIM_FUNCTIONS(TARNIX_SIM_NAME)};
#undef TARNIX_SIM_NAME
    return names;
}

bool isSdkFunction(const std::string &name)
{
    for (const std::string &f : functionNames()) {
        if (name == f)
            return true;
    }
    return false;
}

bool parseFaultList(const std::string &text, Faults &faults)
{
    std::vector<std::pair<std::string, int>> parsed;
    size_t begin = 0;
    while (!text.empty() && begin <= text.size()) {
        size_t end = text.find(',', begin);
        if (end == std::string::npos)
            end = text.size();
        const std::string item = text.substr(begin, end - begin);
        const size_t colon = item.find(':');
        const std::string name = item.substr(0, colon);
        int controlId = -1;
        if (colon != std::string::npos) {
            const std::string number = item.substr(colon + 1);
            if (number.empty() || number.size() > 6
                || number.find_first_not_of("0123456789") != std::string::npos)
                return false;
            controlId = std::atoi(number.c_str());
        }
        if (!isSdkFunction(name))
            return false;
        parsed.emplace_back(name, controlId);
        begin = end + 1;
    }
    for (const auto &[name, controlId] : parsed)
        faults.add(name, -1, -1, controlId);
    return true;
}

} // namespace tarnixsim
