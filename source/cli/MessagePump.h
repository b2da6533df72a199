#pragma once

// Running the message loop of a headless program (the command-line tool and
// the tests) until some condition holds.

#include <juce_events/juce_events.h>

#include <functional>

namespace juce
{
// The framework's own dispatch step. Its modal loops (runDispatchLoopUntil)
// are compiled out of this build, so this is the one way to run the loop
// for a bounded time from ordinary code.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace MessagePump
{
// Dispatches messages on this (the message) thread until `done` holds or
// timeoutMs has passed; returns whether `done` held. `idle` (if given) runs
// between messages, at most every millisecond when nothing is pending.
inline bool pumpUntil (const std::function<bool()>& done, int timeoutMs, const std::function<void()>& idle = {})
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

    while (! done())
    {
        if (juce::Time::getMillisecondCounterHiRes() > end)
            return false;

        if (idle)
            idle();

        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
    }

    return true;
}
} // namespace MessagePump
