#pragma once

// Helpers for the tone-matching tests: audio files written at test time and a
// way to run the message loop until posted fit results have arrived.

#include "MessagePump.h"
#include "PluginProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

namespace tonematch
{
// Dispatches messages on this (the message) thread until `done` holds or
// timeoutMs has passed; returns whether `done` held.
inline bool pumpUntil (const std::function<bool()>& done, int timeoutMs = 60000)
{
    return MessagePump::pumpUntil (done, timeoutMs);
}

// Dispatches whatever arrives within the next ms milliseconds.
inline void pumpFor (int ms)
{
    pumpUntil ([] { return false; }, ms);
}

// A temporary folder, removed with everything in it when the object goes.
struct TempDir
{
    juce::TemporaryFile holder;
    juce::File dir;

    TempDir() : dir (holder.getFile()) { dir.createDirectory(); }
    ~TempDir() { dir.deleteRecursively(); }

    juce::File file (const juce::String& name) const { return dir.getChildFile (name); }
};

enum class Format { wav, wavInt32, aiff, flac, ogg };

inline bool writeInt32Wav (const juce::File& file, double rate, const std::vector<std::vector<float>>& channels);

// Writes `channels` (all of equal length) with the framework's writers.
// bits: 8/16/24/32 (32 is float for WAV, integer for AIFF); ignored for Ogg.
inline bool writeAudio (const juce::File& file, Format format, double rate, int bits,
                        const std::vector<std::vector<float>>& channels)
{
    if (format == Format::wavInt32)
        return writeInt32Wav (file, rate, channels);

    std::unique_ptr<juce::AudioFormat> fmt;

    switch (format)
    {
        case Format::wavInt32:
        case Format::wav:  fmt = std::make_unique<juce::WavAudioFormat>(); break;
        case Format::aiff: fmt = std::make_unique<juce::AiffAudioFormat>(); break;
        case Format::flac: fmt = std::make_unique<juce::FlacAudioFormat>(); break;
        case Format::ogg:  fmt = std::make_unique<juce::OggVorbisAudioFormat>(); break;
    }

    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);

    if (! stream->openedOk())
        return false;

    const int quality = format == Format::ogg ? 8 : 0;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        fmt->createWriterFor (stream.get(), rate, (unsigned int) channels.size(), bits, {}, quality));

    if (writer == nullptr)
        return false;

    stream.release();
    std::vector<const float*> ptrs;

    for (const auto& c : channels)
        ptrs.push_back (c.data());

    return writer->writeFromFloatArrays (ptrs.data(), (int) ptrs.size(), (int) channels[0].size());
}

// A 32-bit integer PCM WAV, which the framework reads but does not write
// (its 32-bit WAV is float).
inline bool writeInt32Wav (const juce::File& file, double rate, const std::vector<std::vector<float>>& channels)
{
    const auto numChannels = (juce::uint16) channels.size();
    const auto frames = (juce::uint32) channels[0].size();
    const juce::uint32 dataBytes = frames * numChannels * 4;
    juce::MemoryOutputStream out;
    out.write ("RIFF", 4);
    out.writeInt ((int) (36 + dataBytes));
    out.write ("WAVEfmt ", 8);
    out.writeInt (16);
    out.writeShort (1);  // PCM
    out.writeShort ((short) numChannels);
    out.writeInt ((int) rate);
    out.writeInt ((int) rate * numChannels * 4);
    out.writeShort ((short) (numChannels * 4));
    out.writeShort (32);
    out.write ("data", 4);
    out.writeInt ((int) dataBytes);

    for (juce::uint32 i = 0; i < frames; ++i)
        for (const auto& c : channels)
            out.writeInt ((int) std::lrint (juce::jlimit (-1.0, 1.0 - 1.0 / 2147483648.0, (double) c[i]) * 2147483648.0));

    return file.replaceWithData (out.getData(), out.getDataSize());
}

inline bool writeWav (const juce::File& file, double rate, const std::vector<float>& mono, int bits = 16)
{
    return writeAudio (file, Format::wav, rate, bits, { mono });
}

// Deterministic white noise in -amplitude..amplitude.
inline std::vector<float> noise (size_t n, float amplitude = 0.25f, juce::int64 seed = 1)
{
    juce::Random r (seed);
    std::vector<float> x (n);

    for (auto& v : x)
        v = amplitude * (2.0f * r.nextFloat() - 1.0f);

    return x;
}

// x delayed by d samples (early when d < 0), zero-filled at the open end.
inline std::vector<float> shifted (const std::vector<float>& x, int d)
{
    std::vector<float> y (x.size(), 0.0f);

    for (size_t i = 0; i < x.size(); ++i)
    {
        const auto j = (long long) i - d;

        if (j >= 0 && j < (long long) x.size())
            y[i] = x[(size_t) j];
    }

    return y;
}

// Reads the first channel of an audio file completely.
inline std::vector<float> readMono (const juce::File& file, double* rate = nullptr)
{
    juce::AudioFormatManager m;
    m.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> r (m.createReaderFor (file));

    if (r == nullptr)
        return {};

    juce::AudioBuffer<float> b (1, (int) r->lengthInSamples);
    r->read (&b, 0, b.getNumSamples(), 0, true, false);

    if (rate != nullptr)
        *rate = r->sampleRate;

    return { b.getReadPointer (0), b.getReadPointer (0) + b.getNumSamples() };
}
} // namespace tonematch
