#include "FFTAnalyzer.h"

#include <algorithm>
#include <cmath>

std::vector<float> FFTAnalyzer::blackmanWindow (int n)
{
    std::vector<float> w ((size_t) n);
    const float divisor = (float) (n - 1);
    constexpr float twoPi = 6.2831855f;

    for (int i = 0; i < n; ++i)
        w[(size_t) i] = 0.42f - 0.5f * std::cos (twoPi * (float) i / divisor) + 0.08f * std::cos (2.0f * twoPi * (float) i / divisor);

    return w;
}

FFTAnalyzer::FFTAnalyzer()
    : frameWindow (blackmanWindow (frameSize)),
      lagCrossRe (numBins, 0.0), lagCrossIm (numBins, 0.0),
      pickupRing (ringLength, 0.0f), micRing (ringLength, 0.0f),
      fftWork (2 * frameSize, 0.0f),
      pickupFrameSpectrum (2 * frameSize, 0.0f), micFrameSpectrum (2 * frameSize, 0.0f),
      pickupPowerSum (numBins, 0.0), micPowerSum (numBins, 0.0),
      crossSumRe (numBins, 0.0), crossSumIm (numBins, 0.0),
      micRightRing (ringLength, 0.0f), micRightFrameSpectrum (2 * frameSize, 0.0f),
      crossRightSumRe (numBins, 0.0), crossRightSumIm (numBins, 0.0), fineMicRightFrame (fineSize, 0.0f),
      fineWindow (blackmanWindow (fineSize)),
      fineWork (2 * fineSize, 0.0f),
      finePickupFrame (fineSize, 0.0f), fineMicFrame (fineSize, 0.0f),
      finePickupPowerSum (numFineBins, 0.0), fineMicPowerSum (numFineBins, 0.0),
      floorBandLo (numBins), floorBandHi (numBins), floorBandScale (numBins),
      micPowerPrefix (numBins + 1, 0.0), pickupPowerPrefix (numBins + 1, 0.0),
      micFloorHistory ((size_t) MatchTarget::floorSmoothingFrames * numBins, 0.0f),
      pickupFloorHistory ((size_t) MatchTarget::floorSmoothingFrames * numBins, 0.0f),
      floor { std::vector<double> (numBins, 0.0), std::vector<double> (numBins, 0.0), 0 },
      displayPickupFrame (frameSize, 0.0f), displayMicFrame (frameSize, 0.0f)
{
    for (int k = 0; k < numBins; ++k)
    {
        const auto band = MatchTarget::floorBand (k, numBins);
        floorBandLo[(size_t) k] = band.lo;
        floorBandHi[(size_t) k] = band.hi;
        floorBandScale[(size_t) k] = 1.0 / (double) band.size();
    }
}

//==============================================================================
void FFTAnalyzer::pushBlock (const float* pickup, const float* mic, int numSamples, const float* micRight) noexcept
{
    micStereo = mic != nullptr && micRight != nullptr;

    if (numSamples <= 0)
        return;

    samplesSinceJump = (int) std::min<long long> ((long long) samplesSinceJump + numSamples, jumpClear);

    // Only the newest ringLength samples of a long block survive; skipping the
    // rest leaves the ring exactly as writing every sample would.
    int skip = std::max (0, numSamples - ringLength);
    ringWritePos = (ringWritePos + skip % ringLength) % ringLength;

    for (int done = skip; done < numSamples;)
    {
        const int chunk = std::min (numSamples - done, ringLength - ringWritePos);
        std::copy (pickup + done, pickup + done + chunk, pickupRing.begin() + ringWritePos);

        if (mic != nullptr)
        {
            std::copy (mic + done, mic + done + chunk, micRing.begin() + ringWritePos);
            micSilentSamples = 0;

            if (micStereo)
                std::copy (micRight + done, micRight + done + chunk, micRightRing.begin() + ringWritePos);
        }
        else
        {
            std::fill (micRing.begin() + ringWritePos, micRing.begin() + ringWritePos + chunk, 0.0f);
            micSilentSamples = std::min (ringLength, micSilentSamples + chunk);
        }

        ringWritePos = (ringWritePos + chunk) % ringLength;
        done += chunk;
    }

    hopCounter = (int) std::min<long long> ((long long) hopCounter + numSamples, hopSize);

    if (hopCounter >= hopSize)
    {
        hopCounter = 0;
        displayStep();
    }
}

void FFTAnalyzer::copyNewest (const std::vector<float>& ring, float* dest, int n, int delay) const noexcept
{
    const int index = ((ringWritePos - n - delay) % ringLength + ringLength) % ringLength;

    // n <= ringLength, so the frame is at most two runs of the ring.
    const int first = std::min (n, ringLength - index);
    std::copy (ring.begin() + index, ring.begin() + index + first, dest);
    std::copy (ring.begin(), ring.begin() + (n - first), dest + first);
}

float FFTAnalyzer::sumOfSquares (const float* x, int n) noexcept
{
    float energy = 0.0f;

    for (int i = 0; i < n; ++i)
        energy += x[i] * x[i];

    return energy;
}

void FFTAnalyzer::noteJump (int uncertain) noexcept
{
    samplesSinceJump = -std::clamp (uncertain, 0, ringLength);
}

bool FFTAnalyzer::cutBySilence (const float* x, int n) noexcept
{
    bool sound = false, silentRun = false;
    int run = 0;

    for (int i = 0; i < n; ++i)
    {
        if (std::abs (x[i]) < silentLevel)
        {
            silentRun = silentRun || ++run >= silentRunLength;
        }
        else
        {
            sound = true;
            run = 0;
        }
    }

    return sound && silentRun;
}

bool FFTAnalyzer::cutBySilence (int n, const float* pickup, const float* mic, const float* micRight) noexcept
{
    return cutBySilence (pickup, n) || cutBySilence (mic, n) || (micRight != nullptr && cutBySilence (micRight, n));
}

void FFTAnalyzer::transformFrame (const float* frame, float* work, const juce::dsp::FFT& fft) const noexcept
{
    for (int n = 0; n < frameSize; ++n)
        work[n] = frame[n] * frameWindow[(size_t) n];

    std::fill (work + frameSize, work + 2 * frameSize, 0.0f);
    fft.performRealOnlyForwardTransform (work, false);
}

// The display ring hands spectra from the audio thread (the only writer) to one
// reader without either side waiting:
// - The writer picks a slot that is neither the newest published one (the
//   reader may be about to take it) nor the one in displayHeldSlot, fills it and
//   publishes it with a seq_cst store of displayPublished, which releases the
//   slot's contents to the reader's load of the same word.
// - The reader stores the newest slot into displayHeldSlot, then loads
//   displayPublished again; only if it is unchanged does it copy, and it clears
//   displayHeldSlot afterwards.
// Why the copied slot is never written during the copy: say the reader's second
// load returns publication j in slot s. The writer's next step (j + 1) skips s
// as the newest published slot. Every later step loads displayHeldSlot after
// publishing j + 1, and publication j + 1 comes after the reader's second load
// in the single order of seq_cst operations (else that load would have returned
// it), which comes after the reader's store of s. So that step sees s and
// skips it, or sees a later store by the reader (the -1 after the copy, or the
// next read's slot); each of those is a release the writer's seq_cst load
// synchronises with, so the copy happens before the writer touches the slot.
// With four slots, one of the two after the newest is always free, so the
// writer never waits or loops.
static_assert (FFTAnalyzer::numDisplaySlots == 4, "the slot is stored in two bits");

void FFTAnalyzer::displayStep() noexcept
{
    copyNewest (pickupRing, displayPickupFrame.data(), frameSize, 0);

    const int held = displayHeldSlot.load (std::memory_order_seq_cst);
    // Only this thread stores displayPublished, so its own last value is exact.
    const std::uint32_t published = displayPublished.load (std::memory_order_relaxed);
    int slotIndex = (int) ((published + 1) & displaySlotMask);
    if (slotIndex == held)
        slotIndex = (slotIndex + 1) % numDisplaySlots;   // neither the newest nor the held one
    auto& slot = displaySlots[(size_t) slotIndex];

    const auto powers = [this] (const std::vector<float>& frame, float* out) {
        transformFrame (frame.data(), fftWork.data());
        for (int k = 0; k < numBins; ++k)
        {
            const float re = fftWork[(size_t) (2 * k)], im = fftWork[(size_t) (2 * k + 1)];
            out[k] = re * re + im * im;
        }
    };

    powers (displayPickupFrame, slot.pickupPower);

    // Without a side-chain the microphone's ring holds only zeros, whose
    // spectrum is exactly zero: the transform is skipped then (half the step).
    if (micSilentSamples >= frameSize)
    {
        std::fill (slot.micPower, slot.micPower + numBins, 0.0f);
    }
    else
    {
        copyNewest (micRing, displayMicFrame.data(), frameSize, 0);
        powers (displayMicFrame, slot.micPower);
    }

    // Count up by one (wrapping is harmless: the reader only compares for
    // equality) and put the new slot into the low bits.
    const std::uint32_t next = ((published & ~displaySlotMask) + (displaySlotMask + 1)) | (std::uint32_t) slotIndex;
    displayPublished.store (next, std::memory_order_seq_cst);
    hopPending.store (true, std::memory_order_release);
}

bool FFTAnalyzer::readDisplayFrame (float* pickupPower, float* micPower) noexcept
{
    // See the comment above displayStep for why holding the slot this way keeps
    // the writer out of it during the copy.
    std::uint32_t published = displayPublished.load (std::memory_order_seq_cst);

    for (int attempt = 0; attempt < 4; ++attempt)
    {
        if (published == displayLastRead)
            break;

        const auto slotIndex = (size_t) (published & displaySlotMask);
        displayHeldSlot.store ((int) slotIndex, std::memory_order_seq_cst);
        const std::uint32_t confirmed = displayPublished.load (std::memory_order_seq_cst);

        if (confirmed == published)
        {
            const auto& slot = displaySlots[slotIndex];
            std::copy (slot.pickupPower, slot.pickupPower + numBins, pickupPower);
            std::copy (slot.micPower, slot.micPower + numBins, micPower);
            displayLastRead = published;
            displayHeldSlot.store (-1, std::memory_order_seq_cst);
            return true;
        }

        published = confirmed;   // a newer frame came in meanwhile: hold that one instead
    }

    displayHeldSlot.store (-1, std::memory_order_seq_cst);
    return false;
}

//==============================================================================
bool FFTAnalyzer::captureTrainingFrame (double sampleRate) noexcept
{
    hopPending.store (false);

    // The frame scratch of the display step is free between hops.
    copyNewest (micRing, displayMicFrame.data(), frameSize, 0);
    copyNewest (pickupRing, displayPickupFrame.data(), frameSize, lagSamples);

    // A frame whose energy is not finite (a NaN or infinity that reached the
    // rings, or a finite sample so large that its square overflows) would spoil
    // the sums for good; a NaN would even pass a plain "below the gate" test.
    const float energy = sumOfSquares (displayPickupFrame.data(), frameSize);

    if (! (energy >= energyGate) || ! std::isfinite (energy)
        || ! std::isfinite (sumOfSquares (displayMicFrame.data(), frameSize)))
        return false;

    // The delay's estimate does not mind a frame where the audio starts,
    // stops or jumps (the capture's first frame holds the ring's zeros); the
    // sums do. The pickup's frame reaches lagSamples further back.
    if (lagLocked
        && (samplesSinceJump < frameSize + lagSamples || cutBySilence (frameSize, displayPickupFrame.data(), displayMicFrame.data())))
        return false;

    transformFrame (displayPickupFrame.data(), pickupFrameSpectrum.data());
    transformFrame (displayMicFrame.data(), micFrameSpectrum.data());

    if (lagLocked)
    {
        // A stereo side-chain's second channel: its frame is taken where the
        // first's was, into the same scratch (free again once transformed).
        const bool stereo = micStereo;

        if (stereo)
        {
            copyNewest (micRightRing, displayMicFrame.data(), frameSize, 0);

            if (! std::isfinite (sumOfSquares (displayMicFrame.data(), frameSize)) || cutBySilence (displayMicFrame.data(), frameSize))
                return false;

            transformFrame (displayMicFrame.data(), micRightFrameSpectrum.data());
        }

        accumulateFrame (stereo);

        if (frameCount.load() % 2 == 0)
        {
            copyNewest (micRing, fineMicFrame.data(), fineSize, 0);
            copyNewest (pickupRing, finePickupFrame.data(), fineSize, lagSamples);

            if (stereo)
                copyNewest (micRightRing, fineMicRightFrame.data(), fineSize, 0);

            // The fine frame reaches further back than the frame: it is
            // left out on its own when the audio stopped or started there.
            const float* fineRight = stereo ? fineMicRightFrame.data() : nullptr;

            if (samplesSinceJump >= fineSize + lagSamples && ! cutBySilence (fineSize, finePickupFrame.data(), fineMicFrame.data(), fineRight))
                accumulateFineFrame (finePickupFrame.data(), fineMicFrame.data(), fineRight);
        }

        return true;
    }

    estimateLag (sampleRate);
    return false;
}

void FFTAnalyzer::estimateLag (double sampleRate) noexcept
{
    addLagCross (sampleRate);

    if (++lagFrames < lagEstimateFrames)
        return;

    // Live training only corrects a late microphone.
    lagSamples = std::clamp (lagFromCrossSums (frameFFT, fftWork.data()), 0, maxLag);
    lagLocked = true;
}

void FFTAnalyzer::addLagCross (double sampleRate) noexcept
{
    const auto* P = pickupFrameSpectrum.data();
    const auto* M = micFrameSpectrum.data();

    for (int k = 0; k < numBins; ++k)
    {
        const double f = (double) k * sampleRate / (double) frameSize;

        if (f < lagBandLow || f > lagBandHigh)
            continue;

        const float pr = P[2 * k], pi = P[2 * k + 1], mr = M[2 * k], mi = M[2 * k + 1];
        lagCrossRe[(size_t) k] += (double) (pr * mr + pi * mi);
        lagCrossIm[(size_t) k] += (double) (pr * mi - pi * mr);
    }
}

int FFTAnalyzer::lagFromCrossSums (const juce::dsp::FFT& fft, float* work) const noexcept
{
    // Circular cross-correlation from the summed cross-spectrum; `work` holds
    // the full conjugate-symmetric spectrum of 8192 complex bins.
    auto* X = work;
    std::fill (X, X + 2 * frameSize, 0.0f);

    for (int k = 0; k < numBins; ++k)
    {
        X[2 * k] = (float) lagCrossRe[(size_t) k];
        X[2 * k + 1] = (float) lagCrossIm[(size_t) k];
    }

    for (int k = 1; k < numBins - 1; ++k)
    {
        X[2 * (frameSize - k)] = X[2 * k];
        X[2 * (frameSize - k) + 1] = -X[2 * k + 1];
    }

    fft.performRealOnlyInverseTransform (X);

    int best = 0;
    float bestValue = 0.0f;

    for (int m = -maxLag; m <= maxLag; ++m)
    {
        const float v = std::abs (X[(m + frameSize) % frameSize]);

        if (v > bestValue)
        {
            bestValue = v;
            best = m;
        }
    }

    return best;
}

void FFTAnalyzer::accumulateFrame (bool stereoMic) noexcept
{
    const auto* P = pickupFrameSpectrum.data();
    const auto* M = micFrameSpectrum.data();
    const auto* R = stereoMic ? micRightFrameSpectrum.data() : M;

    double micPrefix = 0.0, pickupPrefix = 0.0;

    for (int k = 0; k < numBins; ++k)
    {
        const float pr = P[2 * k], pi = P[2 * k + 1], mr = M[2 * k], mi = M[2 * k + 1];
        const float rr = R[2 * k], ri = R[2 * k + 1];
        const float pickupPower = pr * pr + pi * pi;
        // Halving is exact, so a mono microphone's power is unchanged.
        const float micPower = stereoMic ? 0.5f * ((mr * mr + mi * mi) + (rr * rr + ri * ri)) : mr * mr + mi * mi;
        pickupPowerSum[(size_t) k] += (double) pickupPower;
        micPowerSum[(size_t) k] += (double) micPower;
        crossSumRe[(size_t) k] += (double) (pr * mr + pi * mi);
        crossSumIm[(size_t) k] += (double) (pr * mi - pi * mr);
        crossRightSumRe[(size_t) k] += (double) (pr * rr + pi * ri);
        crossRightSumIm[(size_t) k] += (double) (pr * ri - pi * rr);
        micPowerPrefix[(size_t) k] = micPrefix;
        pickupPowerPrefix[(size_t) k] = pickupPrefix;
        micPrefix += (double) micPower;
        pickupPrefix += (double) pickupPower;
    }

    micPowerPrefix[numBins] = micPrefix;
    pickupPowerPrefix[numBins] = pickupPrefix;

    const int index = frameCount.load();
    addFloorFrame (index);
    stereoFrames += stereoMic ? 1 : 0;
    frameCount.store (index + 1);
}

void FFTAnalyzer::combinedCross (std::vector<double>& re, std::vector<double>& im) const
{
    re = crossSumRe;
    im = crossSumIm;

    if (stereoFrames == 0)
        return;

    for (size_t k = 0; k < re.size(); ++k)
    {
        const double sumRe = crossSumRe[k] + crossRightSumRe[k], sumIm = crossSumIm[k] + crossRightSumIm[k];
        const double sumMagnitude = std::hypot (sumRe, sumIm);
        const double magnitude = std::sqrt (0.5 * ((crossSumRe[k] * crossSumRe[k] + crossSumIm[k] * crossSumIm[k])
                                                   + (crossRightSumRe[k] * crossRightSumRe[k] + crossRightSumIm[k] * crossRightSumIm[k])));

        // Channels in opposite phase cancel in the sum: the first channel's
        // phase stands in then.
        const double cosine = sumMagnitude > 0.0 ? sumRe / sumMagnitude : 1.0, sine = sumMagnitude > 0.0 ? sumIm / sumMagnitude : 0.0;
        re[k] = magnitude * cosine;
        im[k] = magnitude * sine;
    }
}

void FFTAnalyzer::addFloorFrame (int frameIndex) noexcept
{
    constexpr int depth = MatchTarget::floorSmoothingFrames;
    const auto rowOffset = (size_t) (frameIndex % depth) * numBins;
    auto* micRow = micFloorHistory.data() + rowOffset;
    auto* pickupRow = pickupFloorHistory.data() + rowOffset;

    for (int k = 0; k < numBins; ++k)
    {
        const auto lo = (size_t) floorBandLo[(size_t) k], end = (size_t) floorBandHi[(size_t) k] + 1;
        const double scale = floorBandScale[(size_t) k];
        micRow[k] = (float) ((micPowerPrefix[end] - micPowerPrefix[lo]) * scale);
        pickupRow[k] = (float) ((pickupPowerPrefix[end] - pickupPowerPrefix[lo]) * scale);
    }

    if (frameIndex + 1 < depth)
        return;

    const float* mh = micFloorHistory.data();
    const float* ph = pickupFloorHistory.data();
    const bool first = floor.values == 0;

    for (int k = 0; k < numBins; ++k)
    {
        float micSum = 0.0f;
        for (int d = 0; d < depth; ++d)
            micSum += mh[(size_t) d * numBins + (size_t) k];

        const double smoothed = (double) micSum / depth;

        if (first || smoothed < floor.micMinimum[(size_t) k])
        {
            float pickupSum = 0.0f;
            for (int d = 0; d < depth; ++d)
                pickupSum += ph[(size_t) d * numBins + (size_t) k];

            floor.micMinimum[(size_t) k] = smoothed;
            floor.pickupAtMinimum[(size_t) k] = (double) pickupSum / depth;
        }
    }

    ++floor.values;
}

void FFTAnalyzer::accumulateFineFrame (const float* pickup, const float* mic, const float* micRight) noexcept
{
    // scale 1 or 0.5: exact either way.
    const auto addPowers = [this] (const float* x, std::vector<double>& sum, double scale = 1.0) {
        for (int n = 0; n < fineSize; ++n)
            fineWork[(size_t) n] = x[n] * fineWindow[(size_t) n];

        std::fill (fineWork.begin() + fineSize, fineWork.end(), 0.0f);
        fineFFT.performRealOnlyForwardTransform (fineWork.data(), false);

        for (int k = 0; k < numFineBins; ++k)
        {
            const float re = fineWork[(size_t) (2 * k)], im = fineWork[(size_t) (2 * k + 1)];
            sum[(size_t) k] += scale * (double) (re * re + im * im);
        }
    };

    addPowers (pickup, finePickupPowerSum);

    if (micRight != nullptr)
    {
        addPowers (mic, fineMicPowerSum, 0.5);
        addPowers (micRight, fineMicPowerSum, 0.5);
    }
    else
    {
        addPowers (mic, fineMicPowerSum);
    }
    fineFrameCount.fetch_add (1);
}

void FFTAnalyzer::resetAccumulators() noexcept
{
    for (auto* v : { &pickupPowerSum, &micPowerSum, &crossSumRe, &crossSumIm, &crossRightSumRe, &crossRightSumIm,
                     &finePickupPowerSum, &fineMicPowerSum, &lagCrossRe, &lagCrossIm })
        std::fill (v->begin(), v->end(), 0.0);

    stereoFrames = 0;

    std::fill (micFloorHistory.begin(), micFloorHistory.end(), 0.0f);
    std::fill (pickupFloorHistory.begin(), pickupFloorHistory.end(), 0.0f);
    std::fill (floor.micMinimum.begin(), floor.micMinimum.end(), 0.0);
    std::fill (floor.pickupAtMinimum.begin(), floor.pickupAtMinimum.end(), 0.0);
    floor.values = 0;
    frameCount.store (0);
    fineFrameCount.store (0);
    lagSamples = 0;
    lagLocked = false;
    lagFrames = 0;
    alignmentOffset = 0;
    alignmentReach = 0;
    alignmentInverted = false;
    alignmentDriftPpm = 0.0;
    takes = 1;
}

void FFTAnalyzer::resetRings() noexcept
{
    std::fill (pickupRing.begin(), pickupRing.end(), 0.0f);
    std::fill (micRing.begin(), micRing.end(), 0.0f);
    std::fill (micRightRing.begin(), micRightRing.end(), 0.0f);
    micStereo = false;
    micSilentSamples = ringLength;
    ringWritePos = 0;
    hopCounter = 0;
    samplesSinceJump = jumpClear;
    hopPending.store (false);
}
