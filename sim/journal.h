// The record of SDK calls: one line per call as it returns, written to the trace file when
// there is one, and kept in memory once the test interface is used. Guarded by
// Simulator::mutex.
#ifndef SIM_JOURNAL_H
#define SIM_JOURNAL_H

#include <cstddef>
#include <cstdio>
#include <deque>
#include <initializer_list>
#include <string>
#include <vector>

namespace tarnixsim {

class Journal
{
public:
    // Keeps the newest lines only, so long runs stay bounded (some 13 MB).
    static const size_t maxLines = 100000;

    void add(std::string line);
    // From now on lines are kept for lines() to return.
    void keepLines() { keeping_ = true; }
    std::vector<std::string> lines() const;
    std::vector<std::string> lines(const std::string &function) const;
    void clear() { lines_.clear(); }
    // Also append every line to this file (flushed per line); null: none.
    void setTrace(std::FILE *file) { trace_ = file; }

private:
    std::deque<std::string> lines_;
    bool keeping_ = false;
    std::FILE *trace_ = nullptr;
};

// Arguments as the journal shows them.
std::string pointerText(const void *pointer); // 0x..., null as 0x0
std::string quotedText(const char *text, size_t maxLength); // "...", null as 0x0
std::string numberText(double value); // up to 15 significant digits
std::string callLine(const char *function, const std::vector<std::string> &args,
                     const std::string &result);

} // namespace tarnixsim

#endif
