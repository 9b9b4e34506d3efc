#include "journal.h"

#include <cinttypes>
#include <cstring>

namespace tarnixsim {

void Journal::add(std::string line)
{
    if (trace_) {
        std::fputs(line.c_str(), trace_);
        std::fputc('\n', trace_);
        std::fflush(trace_);
    }
    if (!keeping_)
        return;
    if (lines_.size() >= maxLines)
        lines_.pop_front();
    lines_.push_back(std::move(line));
}

std::vector<std::string> Journal::lines() const
{
    return std::vector<std::string>(lines_.begin(), lines_.end());
}

std::vector<std::string> Journal::lines(const std::string &function) const
{
    const std::string prefix = function + "(";
    std::vector<std::string> result;
    for (const std::string &line : lines_) {
        if (line.compare(0, prefix.size(), prefix) == 0)
            result.push_back(line);
    }
    return result;
}

std::string pointerText(const void *pointer)
{
    char text[24];
    std::snprintf(text, sizeof text, "0x%" PRIxPTR, reinterpret_cast<uintptr_t>(pointer));
    return text;
}

std::string quotedText(const char *text, size_t maxLength)
{
    if (!text)
        return "0x0";
    std::string result = "\"";
    for (size_t i = 0; i < maxLength && text[i]; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            result += '\\';
            result += char(c);
        } else if (c < 0x20 || c >= 0x7f) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            result += escaped;
        } else {
            result += char(c);
        }
    }
    return result + "\"";
}

std::string numberText(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.15g", value);
    return text;
}

std::string callLine(const char *function, const std::vector<std::string> &args,
                     const std::string &result)
{
    std::string line = function;
    line += '(';
    bool first = true;
    for (const std::string &arg : args) {
        if (!first)
            line += ", ";
        line += arg;
        first = false;
    }
    return line + ") = " + result;
}

} // namespace tarnixsim
