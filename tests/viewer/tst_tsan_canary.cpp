// A deliberate data race. Run only in the ThreadSanitizer build, where it must fail: if it
// ever passes there, the race detector is not working (or a suppression hides too much),
// and the other tests' silence under it means nothing.
#include <cstdio>
#include <thread>

namespace {

// Not atomic and not locked, on purpose.
int unguarded = 0;

void write(int value)
{
    unguarded = value;
}

} // namespace

int main()
{
    // Neither thread is joined before the other starts, so nothing orders the two writes.
    std::thread first(write, 1);
    std::thread second(write, 2);
    first.join();
    second.join();
    std::printf("canary wrote %d without a race report\n", unguarded);
    return 0;
}
