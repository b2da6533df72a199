#include "ProcessorTestUtils.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

// Every heap allocation in this test binary goes through these hooks. While a
// thread has counting switched on, its allocations are counted.
namespace
{
thread_local bool countAllocations = false;
std::atomic<int> allocationCount { 0 };

void* allocate (std::size_t size)
{
    if (countAllocations)
        allocationCount.fetch_add (1);

    if (void* ptr = std::malloc (size == 0 ? 1 : size))
        return ptr;

    throw std::bad_alloc();
}

struct CountingScope
{
    CountingScope() { countAllocations = true; }
    ~CountingScope() { countAllocations = false; }
};
} // namespace

void* operator new (std::size_t size) { return allocate (size); }
void* operator new[] (std::size_t size) { return allocate (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept { try { return allocate (size); } catch (...) { return nullptr; } }
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept { try { return allocate (size); } catch (...) { return nullptr; } }
void operator delete (void* ptr) noexcept { std::free (ptr); }
void operator delete[] (void* ptr) noexcept { std::free (ptr); }
void operator delete (void* ptr, std::size_t) noexcept { std::free (ptr); }
void operator delete[] (void* ptr, std::size_t) noexcept { std::free (ptr); }

using namespace testutil;

TEST (RealTime, ProcessBlockNeverAllocates)
{
    VelorinProcessor p;
    setMainChannels (p, 2, 2);
    p.prepareToPlay (48000.0, 512);

    for (int b = 0; b < 16; ++b)
        setBand (p, b, 40.0f * (float) (b + 1) * (float) (b + 1), b % 2 == 0 ? 4.0f : -3.0f, 0.7f + 0.2f * (float) b);

    std::vector<float> ir (4096, 0.0f);
    for (size_t i = 0; i < ir.size(); ++i)
        ir[i] = std::exp (-(float) i / 400.0f) * ((i % 7) == 0 ? 0.3f : -0.1f);
    p.convolution.loadIR (ir, 48000.0);
    p.toneMatchActive = true;

    std::vector<float> rec (96000);
    for (size_t i = 0; i < rec.size(); ++i)
        rec[i] = std::sin (0.01f * (float) i);
    p.replaceRecordings (monoBuffer (rec), monoBuffer (rec), (juce::int64) rec.size());
    p.playback.playing = true;
    p.startTraining();

    juce::MidiBuffer midi;
    auto buffer = hostBuffer (p, 2048);
    allocationCount = 0;
    bool playingBeforeTheStop = false;

    {
        CountingScope counting;

        // Ordinary blocks, odd sizes, an empty block, one larger than prepared,
        // source switches (fade-ins), parameter changes (redesigns) and a stop.
        // The side-chain carries a delayed copy of the recording, so training
        // takes display steps, delay-estimate frames, accumulated and fine frames.
        for (int i = 0; i < 2500; ++i)
        {
            const int n = i == 5 ? 0 : i == 6 ? 2048 : 64 + (i * 37) % 449;
            for (int c = 0; c < 4; ++c)
                for (int s = 0; s < n; ++s)
                    buffer.setSample (c, s, std::sin (0.01f * (float) (i * 512 + s) + (float) c) * 0.5f);
            juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), n);
            p.processBlock (view, midi);

            if (i == 100)
                p.playback.playPickup = false;
            if (i == 150)
                p.playback.processPickup = false;
            if (i == 200)
            {
                // The empty block at i == 5 must not have stopped the transport:
                // the source switches above are only exercised while it plays.
                playingBeforeTheStop = p.playback.playing.load();
                p.playback.playing = false;
            }
            if (i == 250)
                p.bandParamPtrs[3][3]->store (7.0f);
            // Compare switched on and off (the mix with the kept input), with
            // the amount automated meanwhile.
            if (i == 300 || i == 600)
                p.setComparing (i == 300);
            if (i >= 300 && i < 700)
                p.matchAmountParam->store ((float) (i % 151));
        }
    }

    EXPECT_EQ (allocationCount.load(), 0);
    EXPECT_TRUE (playingBeforeTheStop);
    EXPECT_TRUE (p.analyzer.lagLocked);
    EXPECT_GE (p.analyzer.fineFrameCount.load(), 1);
    // The microphone's noise-floor statistics were gathered on the way.
    EXPECT_GE (p.analyzer.floor.values, 1);
}
