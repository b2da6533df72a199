#pragma once

#include <atomic>
#include <thread>

// Keeps the audio thread out of a section while the message thread changes the
// data that section reads, without the audio thread ever waiting.
//
// The audio thread announces itself (`inUse`) and then checks `busy`; the
// message thread raises `busy` and then waits until `inUse` is clear. All four
// accesses are sequentially consistent, so the two sides can never both go
// ahead: either the audio thread sees the change pending and skips the section
// for this block, or the message thread waits until the audio thread has left it
// (at most the rest of one block). The release/acquire pairs on the flags also
// order the data: whatever the message thread wrote is visible to the next
// section that enters, and nothing the audio thread read is overwritten early.
class AudioThreadExclusion
{
public:
    // Audio thread. On true the caller must call leave() after the section.
    bool tryEnter() noexcept
    {
        inUse.store (true);

        if (! busy.load())
            return true;

        inUse.store (false);
        return false;
    }

    void leave() noexcept { inUse.store (false); }

    // Message thread (one at a time): runs `fn` while the audio thread is outside
    // the section.
    template <typename Fn>
    void runExclusive (Fn&& fn)
    {
        busy.store (true);

        while (inUse.load())
            std::this_thread::yield();

        fn();
        busy.store (false);
    }

private:
    std::atomic<bool> busy { false };
    std::atomic<bool> inUse { false };
};
