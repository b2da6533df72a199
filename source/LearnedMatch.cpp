/*
 * Turns a learned match into a checksummed byte block and back, and derives its drawn level curve
 * from the spectra. Saving checks the match first, builds the payload in one Writer and then
 * frames it with magic, version, size and checksum in another. Loading goes through the same
 * layers from the outside in: the frame and checksum must hold before a Reader walks the payload,
 * and the curve is derived last from the checked spectra. Writer and Reader share no layout table,
 * so the order of their calls is the format and has to change on both sides together.
 */
#include "LearnedMatch.h"
#include "MatchTarget.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
constexpr std::uint8_t magic[4] = { 'V', 'L', 'M', '1' };
constexpr std::size_t headerSize = 12;     // magic, version, payload size
constexpr std::size_t checksumSize = 4;

// Rates a recording or a host can run at; anything else is a damaged block.
constexpr double lowestRate = 1000.0, highestRate = 1536000.0;
constexpr int shortestResponse = 64, longestResponse = 8192;

// The exclusive-or comes before the multiply, and the product wraps modulo 2^32. Both are part of
// the hash, so changing either would make blocks already saved fail their checksum. With no bytes
// it returns the starting value.
std::uint32_t fnv1a (const std::uint8_t* data, std::size_t size) noexcept
{
    std::uint32_t h = 2166136261u;

    for (std::size_t i = 0; i < size; ++i)
    {
        h ^= data[i];
        h *= 16777619u;
    }

    return h;
}

class Writer
{
public:
    std::vector<std::uint8_t> bytes;

    void u32 (std::uint32_t v)
    {
        // Shifting puts the lowest byte first whatever the host's byte order: 1 becomes 01 00 00
        // 00.
        for (int i = 0; i < 4; ++i)
            bytes.push_back ((std::uint8_t) (v >> (8 * i)));
    }

    void f64 (double v)
    {
        std::uint64_t bits = 0;
        // Copies the bit pattern instead of converting the value, so the number comes back
        // exactly.
        std::memcpy (&bits, &v, sizeof bits);

        for (int i = 0; i < 8; ++i)
            bytes.push_back ((std::uint8_t) (bits >> (8 * i)));
    }

    void floats (const std::vector<float>& v)
    {
        u32 ((std::uint32_t) v.size());

        for (float x : v)
        {
            std::uint32_t bits = 0;
            std::memcpy (&bits, &x, sizeof bits);
            u32 (bits);
        }
    }
};

// Reads within [pos, end) only; every read checks what is left first.
class Reader
{
public:
    Reader (const std::uint8_t* data, std::size_t size) : pos (data), end (data + size) {}

    std::size_t left() const noexcept { return (std::size_t) (end - pos); }

    bool u32 (std::uint32_t& v) noexcept
    {
        if (left() < 4)
            return false;

        v = (std::uint32_t) pos[0] | ((std::uint32_t) pos[1] << 8) | ((std::uint32_t) pos[2] << 16) | ((std::uint32_t) pos[3] << 24);
        pos += 4;
        // The position moves only after the size check, so it cannot pass the end and left()
        // cannot wrap.
        return true;
    }

    bool f64 (double& v) noexcept
    {
        std::uint32_t lo = 0, hi = 0;

        // When only the first half is there, its four bytes are already consumed; a caller has to
        // give up after a failure, not try another read.
        if (! u32 (lo) || ! u32 (hi))
            return false;

        const std::uint64_t bits = (std::uint64_t) lo | ((std::uint64_t) hi << 32);
        std::memcpy (&v, &bits, sizeof v);
        return true;
    }

    // An array of exactly one of the allowed counts; its values all finite.
    bool floats (std::vector<float>& v, std::initializer_list<std::uint32_t> allowedCounts)
    {
        std::uint32_t count = 0;

        if (! u32 (count) || std::find (allowedCounts.begin(), allowedCounts.end(), count) == allowedCounts.end())
            return false;

        // The count is checked against the bytes that are really there before
        // anything is allocated.
        if (left() / 4 < count)
            return false;

        v.resize (count);

        for (auto& x : v)
        {
            std::uint32_t bits = 0;
            // The result can be ignored because the check above made sure that four bytes remain
            // for each element.
            u32 (bits);
            std::memcpy (&x, &bits, sizeof x);

            // On this exit v is already resized and partly filled, so the caller must discard it.
            if (! std::isfinite (x))
                return false;
        }

        return true;
    }

private:
    const std::uint8_t* pos;
    const std::uint8_t* const end;
};

bool allNonNegative (const std::vector<float>& v) noexcept
{
    // NaN fails this comparison too, while an empty array passes, which lets absent fine spectra
    // through.
    return std::all_of (v.begin(), v.end(), [] (float x) { return x >= 0.0f; });
}

bool spectraOfOurSizes (const IRFitter::Spectra& s) noexcept
{
    const auto coarse = (std::size_t) LearnedMatch::numBins, fine = (std::size_t) LearnedMatch::numFineBins;
    const bool fineOk = (s.finePickupPower.empty() && s.fineMicPower.empty())
                        || (s.finePickupPower.size() == fine && s.fineMicPower.size() == fine);

    return s.pickupPower.size() == coarse && s.micPower.size() == coarse && s.crossRe.size() == coarse
           && s.crossIm.size() == coarse && fineOk;
}
} // namespace

TransferFunction LearnedMatch::deriveTransferFunction (const IRFitter::Spectra& spectra)
{
    TransferFunction tf;
    const size_t n = spectra.pickupPower.size();

    // At least two bins are needed, since one would make the divisor below zero. The result
    // returned here has empty arrays and valid still false.
    if (n < 2 || spectra.micPower.size() != n || spectra.crossRe.size() != n || spectra.crossIm.size() != n)
        return tf;

    tf.frequencyHz.resize (n);
    tf.magnitudeDb.resize (n);

    // The bins run from DC to half the sample rate inclusive: 4097 bins at 48000 Hz are 48000 /
    // 8192 = 5.859375 Hz apart, the last at 24000 Hz.
    const double binHz = spectra.sampleRate / (2.0 * (double) (n - 1));

    for (size_t i = 0; i < n; ++i)
        tf.frequencyHz[i] = (float) ((double) i * binHz);

    // One semitone either side of each bin (at least two bins), powers summed
    // before the ratio is taken.
    const auto p = MatchTarget::semitoneSums (spectra.pickupPower);
    const auto m = MatchTarget::semitoneSums (spectra.micPower);

    for (size_t i = 0; i < n; ++i)
    {
        // The tiny floor keeps the division and logarithm finite. Two silent sums give 0 dB; a
        // silent microphone against a normal pickup level ends at the -30 dB clamp.
        const double db = 10.0 * std::log10 (std::max (m[i], 1e-30) / std::max (p[i], 1e-30));
        tf.magnitudeDb[i] = (float) std::clamp (db, -30.0, 30.0);
    }

    tf.valid = true;
    return tf;
}

bool LearnedMatch::isUsableResponse (const std::vector<float>& ir) noexcept
{
    return ! ir.empty() && std::all_of (ir.begin(), ir.end(), [] (float x) { return std::isfinite (x); })
           && std::any_of (ir.begin(), ir.end(), [] (float x) { return x != 0.0f; });
}

bool LearnedMatch::hasResponses() const noexcept
{
    return fittedIRs.irLength > 0
           && std::all_of (fittedIRs.irs.begin(), fittedIRs.irs.end(), [this] (const std::vector<float>& ir) {
                  return isUsableResponse (ir) && ir.size() == (size_t) fittedIRs.irLength;
              });
}

bool LearnedMatch::startsWithMagic (const std::uint8_t* data, std::size_t size) noexcept
{
    return data != nullptr && size >= sizeof magic && std::memcmp (data, magic, sizeof magic) == 0;
}

std::vector<std::uint8_t> LearnedMatch::serialise() const
{
    const bool rateOk = std::isfinite (spectra.sampleRate) && spectra.sampleRate >= lowestRate && spectra.sampleRate <= highestRate;

    // These rate, size and length limits are the ones deserialise() applies, so a match outside
    // them is refused here and not when it is loaded.
    if (! hasResponses() || ! rateOk || ! spectraOfOurSizes (spectra) || fittedIRs.irLength < shortestResponse
        || fittedIRs.irLength > longestResponse)
        return {};

    Writer payload;
    payload.f64 (spectra.sampleRate);
    payload.u32 ((std::uint32_t) fittedIRs.irLength);

    for (const auto* v : { &spectra.pickupPower, &spectra.micPower, &spectra.crossRe, &spectra.crossIm,
                           &spectra.finePickupPower, &spectra.fineMicPower })
        payload.floats (*v);

    for (const auto& ir : fittedIRs.irs)
        payload.floats (ir);

    Writer out;
    // With 4096-sample responses and fine spectra present the payload is 180296 bytes, and the
    // whole block 12 + 180296 + 4 = 180312.
    out.bytes.reserve (headerSize + payload.bytes.size() + checksumSize);
    out.bytes.insert (out.bytes.end(), std::begin (magic), std::end (magic));
    out.u32 (formatVersion);
    out.u32 ((std::uint32_t) payload.bytes.size());
    out.bytes.insert (out.bytes.end(), payload.bytes.begin(), payload.bytes.end());
    out.u32 (fnv1a (payload.bytes.data(), payload.bytes.size()));
    return out.bytes;
}

std::optional<LearnedMatch> LearnedMatch::deserialise (const std::uint8_t* data, std::size_t size, ReadError* error)
{
    const auto fail = [error] (ReadError e) -> std::optional<LearnedMatch> {
        if (error != nullptr)
            *error = e;
        return std::nullopt;
    };

    if (error != nullptr)
        *error = ReadError::none;

    if (! startsWithMagic (data, size))
        return fail (ReadError::damaged);

    // The magic check has already shown that size is at least four, so the subtraction cannot
    // wrap.
    Reader header (data + sizeof magic, size - sizeof magic);
    std::uint32_t version = 0, payloadSize = 0;

    if (! header.u32 (version) || ! header.u32 (payloadSize))
        return fail (ReadError::damaged);

    // Tested before the size and checksum, so that a newer block is reported as such even if its
    // layout after the version differs.
    if (version > formatVersion)
        return fail (ReadError::futureVersion);

    // The size must match exactly, so extra bytes at the end are refused as well as missing ones.
    // The checksum and payload pointers below rely on this.
    if (version != formatVersion || (std::size_t) payloadSize + checksumSize != header.left())
        return fail (ReadError::damaged);

    const std::uint8_t* const payload = data + headerSize;
    Reader tail (payload + payloadSize, checksumSize);
    std::uint32_t checksum = 0;

    if (! tail.u32 (checksum) || checksum != fnv1a (payload, payloadSize))
        return fail (ReadError::damaged);

    Reader in (payload, payloadSize);
    LearnedMatch m;
    std::uint32_t length = 0;

    if (! in.f64 (m.spectra.sampleRate) || ! std::isfinite (m.spectra.sampleRate) || m.spectra.sampleRate < lowestRate
        || m.spectra.sampleRate > highestRate)
        return fail (ReadError::damaged);

    if (! in.u32 (length) || length < (std::uint32_t) shortestResponse || length > (std::uint32_t) longestResponse)
        return fail (ReadError::damaged);

    auto& s = m.spectra;
    const auto coarse = (std::uint32_t) numBins, fine = (std::uint32_t) numFineBins;

    // Evaluated left to right and stopped at the first failure, in the order serialise() writes.
    // Each fine array may be absent on its own here; spectraOfOurSizes() then refuses a block with
    // just one of them.
    const bool arraysOk = in.floats (s.pickupPower, { coarse }) && in.floats (s.micPower, { coarse })
                          && in.floats (s.crossRe, { coarse }) && in.floats (s.crossIm, { coarse })
                          && in.floats (s.finePickupPower, { 0u, fine }) && in.floats (s.fineMicPower, { 0u, fine })
                          && in.floats (m.fittedIRs.irs[0], { length }) && in.floats (m.fittedIRs.irs[1], { length })
                          && in.floats (m.fittedIRs.irs[2], { length });

    if (! arraysOk || in.left() != 0 || ! spectraOfOurSizes (s) || ! allNonNegative (s.pickupPower)
        || ! allNonNegative (s.micPower) || ! allNonNegative (s.finePickupPower) || ! allNonNegative (s.fineMicPower))
        return fail (ReadError::damaged);

    // Has to be set before hasResponses(), which compares each response with it and fails while it
    // is 0.
    m.fittedIRs.irLength = (int) length;

    if (! m.hasResponses())
        return fail (ReadError::damaged);

    m.transferFunction = deriveTransferFunction (s);

    if (! m.transferFunction.valid)
        return fail (ReadError::damaged);

    return m;
}
