// libFuzzer target for the recordings loader: whatever bytes a user's "WAV",
// "AIFF" or "FLAC" file holds, opening and reading it through the loader must
// not crash, must not read or allocate beyond what the file holds, and must give
// only finite samples within range (or a refusal with a message).
//
// The first byte of an input chooses the file's extension (the framework tries
// the matching format first), the rest is the file.
//
//   velorin_recordings_fuzzer -velorin_write_seeds=DIR   writes small real files as seeds
//   velorin_recordings_fuzzer [libFuzzer options] DIR     fuzzes, starting from DIR
#include "FileTraining.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <unistd.h>

namespace
{
const char* const extensions[] = { ".wav", ".aiff", ".flac" };

[[noreturn]] void fail (const char* what)
{
    std::fprintf (stderr, "recordings fuzzer: %s\n", what);
    std::abort();
}

juce::File workDir()
{
    static const auto dir = [] {
        auto d = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("velorin-recordings-fuzz-" + juce::String (getpid()));
        d.createDirectory();
        return d;
    }();
    return dir;
}

// A short recording as the loader meets them: a plucked string's decaying
// partials over a little noise.
juce::AudioBuffer<float> pluck (int channels, int n)
{
    juce::AudioBuffer<float> b (channels, n);
    juce::Random r (9);

    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < n; ++i)
        {
            const double t = i / 48000.0;
            double v = 0.0;
            for (int k = 1; k <= 6; ++k)
                v += std::exp (-t * 8.0 * k) * std::sin (2.0 * M_PI * 196.0 * k * t + c) / k;
            b.setSample (c, i, (float) (0.4 * v + 0.01 * (r.nextFloat() - 0.5f)));
        }

    return b;
}

void writeSeeds (const juce::File& dir)
{
    dir.createDirectory();
    const struct
    {
        int ext;          // index into extensions
        int channels, bits;
    } seeds[] = { { 0, 1, 16 }, { 0, 2, 24 }, { 0, 1, 32 }, { 1, 1, 16 }, { 1, 2, 24 }, { 2, 1, 16 }, { 2, 2, 24 } };

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    int index = 0;

    for (const auto& s : seeds)
    {
        const auto file = workDir().getChildFile ("seed" + juce::String (extensions[s.ext]));
        file.deleteFile();
        auto* format = formats.findFormatForFileExtension (extensions[s.ext]);
        std::unique_ptr<juce::AudioFormatWriter> writer (format->createWriterFor (new juce::FileOutputStream (file), 48000.0,
                                                                                  (unsigned int) s.channels, s.bits, {}, 0));
        if (writer == nullptr)
            fail ("could not write a seed");
        writer->writeFromAudioSampleBuffer (pluck (s.channels, 2400), 0, 2400);
        writer.reset();

        juce::MemoryBlock data;
        data.append (&s.ext, 1);   // little-endian: the low byte
        juce::MemoryBlock body;
        file.loadFileAsData (body);
        data.append (body.getData(), body.getSize());
        dir.getChildFile ("seed-" + juce::String (index++)).replaceWithData (data.getData(), data.getSize());
        file.deleteFile();
    }
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int* argc, char*** argv)
{
    for (int i = 1; i < *argc; ++i)
        if (std::strncmp ((*argv)[i], "-velorin_write_seeds=", 21) == 0)
        {
            writeSeeds (juce::File ((*argv)[i] + 21));
            std::exit (0);
        }

    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;

    const auto file = workDir().getChildFile (juce::String ("input") + extensions[data[0] % 3]);
    file.replaceWithData (data + 1, size - 1);

    FileTraining::RecordingPair pair;

    if (pair.openFiles (file, file).isError)
        return 0;

    // Uncompressed files are bound by their bytes; compressed ones end where
    // their data does. Reading beyond a megasample adds nothing for the fuzzer.
    if (pair.length() < 0 || pair.rate() < 1000.0 || pair.rate() > 1.0e6)
        fail ("a length or rate out of range was accepted");

    constexpr int chunk = 1 << 16;
    std::vector<float> a (chunk), b (chunk);

    for (juce::int64 start = 0; start < std::min<juce::int64> (pair.length(), 1 << 20); start += chunk)
    {
        const int n = (int) std::min<juce::int64> (chunk, pair.length() - start);

        if (pair.read (start, start, n, a.data(), b.data()).isError)
            break;

        for (int i = 0; i < n; ++i)
            if (! std::isfinite (a[(size_t) i]) || std::abs (a[(size_t) i]) > 1000.0f || a[(size_t) i] != b[(size_t) i])
                fail ("a read gave a sample that is not finite, out of range, or not the same twice");
    }

    juce::ignoreUnused (pair.checkLengths());
    file.deleteFile();
    return 0;
}
