#pragma once

#include "IRFitter.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

// Attack character of the match; the same values as the fitter's.
enum class QuackLevel : int
{
    Direct = 0,
    Natural = 1,
    Roomy = 2
};

// Smoothed level of the microphone relative to the pickup per analyzer bin.
struct TransferFunction
{
    std::vector<float> magnitudeDb;   // dB, clamped to -30..+30
    std::vector<float> frequencyHz;   // frequency of each bin
    bool valid = false;               // true after a successful derivation
};

// Three impulse responses fitted for one length, indexed by QuackLevel.
struct FittedIRs
{
    int irLength = 0;                          // the length asked for; 0 when empty
    std::array<std::vector<float>, 3> irs;     // all empty, or one response per level
};

// What training learned, in one place: the averaged spectra the fits start
// from (the microphone power being the one the match aims at), the transfer
// function the main view draws, and the three live responses. The processor,
// the export, the editor and the command-line tool all read it from here, and
// it is what the saved state carries of a match.
//
// Plain C++ over std::vector, no framework.
struct LearnedMatch
{
    static constexpr int numBins = 4097;       // coarse bins of an 8192-point frame
    static constexpr int numFineBins = 8193;   // bins of a 16384-point frame
    static constexpr int liveIRLength = 4096;

    IRFitter::Spectra spectra;
    TransferFunction transferFunction;
    FittedIRs fittedIRs;

    // From the last derivation: the microphone's plain averaged power and its
    // estimated noise floor per coarse bin (the floor is empty when it could
    // not be estimated), for reports. Not part of the saved match.
    std::vector<float> plainMicPower, micNoiseFloor;

    // The semitone-smoothed level of spectra.micPower over spectra.pickupPower
    // per coarse bin; invalid when the spectra's sizes disagree or are empty.
    static TransferFunction deriveTransferFunction (const IRFitter::Spectra& spectra);

    // A response the audio path may play: not empty, every sample finite and
    // not all of them zero (silence would mute the pickup, NaN would stay on the
    // output for good).
    static bool isUsableResponse (const std::vector<float>& ir) noexcept;

    // The three live responses are there and usable.
    bool hasResponses() const noexcept;

    //==========================================================================
    // The saved form of a match with its responses (little-endian):
    //
    //   "VLM1"                      4 bytes, magic
    //   version                     u32, formatVersion
    //   payload size P              u32
    //   payload                     P bytes:
    //       sample rate             f64
    //       response length L       u32
    //       nine arrays, each a u32 count followed by that many f32:
    //         pickup power, microphone power, cross real, cross imaginary
    //         (numBins each), fine pickup power, fine microphone power
    //         (numFineBins each, or both 0), and the Direct, Natural and
    //         Roomy responses (L each)
    //   checksum                    u32, FNV-1a of the payload
    //
    // The transfer function is not stored: it is derived again from the
    // spectra, so the two can never disagree.
    static constexpr std::uint32_t formatVersion = 1;

    // Empty when there is no complete match to save (no usable responses, or
    // spectra of sizes this program does not make).
    std::vector<std::uint8_t> serialise() const;

    enum class ReadError
    {
        none,
        damaged,         // cut short, wrong sizes, bad checksum, values out of range
        futureVersion    // written by a later version of the format
    };

    // Reads exactly `size` bytes written by serialise(). Every count, rate,
    // length and value is checked before it is used; anything that is not a
    // complete, plausible match gives nothing (never half a match).
    static std::optional<LearnedMatch> deserialise (const std::uint8_t* data, std::size_t size, ReadError* error = nullptr);

    // Where the first four bytes of serialise() are found.
    static bool startsWithMagic (const std::uint8_t* data, std::size_t size) noexcept;
};
