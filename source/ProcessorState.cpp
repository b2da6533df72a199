// The processor's saved state and the user settings kept in it: the parameter
// tree as XML in the framework's binary wrapper, followed by the learned match
// when there is one.
#include "FileTraining.h"
#include "PluginProcessor.h"
#include "MatchAmount.h"
#include "StateXml.h"
#include "ThirdOctaves.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace
{
const juce::Identifier quackLevelProperty { "quackLevel" };
const juce::Identifier noiseCorrectionProperty { "noiseCorrection" };
const juce::Identifier exportLengthProperty { "exportLength" };
const juce::Identifier exportRateProperty { "exportRate" };
const juce::Identifier pickupFileProperty { "pickupFile" };
const juce::Identifier micFileProperty { "micFile" };
const juce::Identifier exportFolderProperty { "exportFolder" };

// The verdict on the pair behind the saved match: a child of the state tree
// of its own, so that the parameters are read as before and a block without
// it restores as it always has.
const juce::Identifier verdictType { "TrainingVerdict" };

// The takes after the first that the match was trained from.
const juce::Identifier takesType { "MoreTakes" }, takeType { "Take" };
const juce::Identifier verdictKind { "kind" }, verdictMessage { "message" }, verdictSide { "side" },
    verdictCoherence { "coherence" }, verdictLag { "lagSamples" }, verdictRate { "sampleRate" },
    verdictPickupDb { "pickupDb" }, verdictMicDb { "micDb" }, verdictFrames { "frames" }, verdictOffset { "offsetSamples" },
    verdictInverted { "inverted" }, verdictTakes { "takes" }, verdictDrift { "driftPpm" };

constexpr juce::uint32 xmlMagic = 0x21324356;  // "VC2!"

// A number in the saved state: a number as it is; text read strictly (the whole
// text, surrounding spaces aside, by std::from_chars, which ignores the host's
// locale); NaN for anything else, a number beyond double's range included.
double readStateNumber (const juce::var& v)
{
    if (! v.isString())
        return v.isDouble() || v.isInt() || v.isInt64() || v.isBool() ? (double) v
                                                                      : std::numeric_limits<double>::quiet_NaN();

    const auto text = v.toString().trim().toStdString();
    const char* const end = text.data() + text.size();
    double result = 0.0;
    const auto [stop, error] = std::from_chars (text.data(), end, result);

    return error == std::errc() && stop == end ? result : std::numeric_limits<double>::quiet_NaN();
}

// The attack character a stored value stands for. Read as a number first and
// clamped before it becomes an int: the framework's integer parser overflows on
// "-2147483648".
int quackLevelFrom (const juce::var& stored)
{
    const double level = readStateNumber (stored);

    if (std::isnan (level))
        return (int) QuackLevel::Direct;  // what the integer reading gives for text that is no number

    return (int) juce::jlimit ((double) QuackLevel::Direct, (double) QuackLevel::Roomy, level);
}

bool isExportLength (double v) { return v == 1024.0 || v == 2048.0 || v == 4096.0 || v == 8192.0; }
bool isExportRate (double v)   { return v == 44100.0 || v == 48000.0 || v == 96000.0; }

// A setting read from a restored tree: kept as a number when `valid` accepts
// it, removed (so that its default applies) otherwise.
template <typename Valid>
void keepSettingIf (juce::ValueTree& tree, const juce::Identifier& id, Valid valid)
{
    if (! tree.hasProperty (id))
        return;

    const double v = readStateNumber (tree.getProperty (id));

    if (std::isfinite (v) && valid (v))
        tree.setProperty (id, v, nullptr);
    else
        tree.removeProperty (id, nullptr);
}
} // namespace

//==============================================================================
int VelorinProcessor::getQuackLevel() const
{
    return quackLevelFrom (parameters.state.getProperty (quackLevelProperty, (int) QuackLevel::Natural));
}

void VelorinProcessor::selectQuackLevel (int level)
{
    parameters.state.setProperty (quackLevelProperty, level, nullptr);

    // Read back through the clamp, so that an out-of-range id cannot index past
    // the three responses.
    loadResponseInEffect();
    followSettings();
}

void VelorinProcessor::loadResponseInEffect()
{
    if (fittedIRs.irs[(size_t) getQuackLevel()].empty())
        return;

    // At 100 % the fitted response itself is played, sample for sample.
    loadedAmount = getMatchAmount();
    convolution.loadIR (responseAtAmount (getQuackLevel()), spectra.sampleRate);
}

std::vector<float> VelorinProcessor::responseAtAmount (int level) const
{
    const auto& ir = fittedIRs.irs[(size_t) juce::jlimit (0, 2, level)];
    const float amount = getMatchAmount();
    return MatchAmount::isWhole (amount) ? ir : MatchAmount::scaleResponse (ir, amount / 100.0, spectra.sampleRate);
}

void VelorinProcessor::followSettings()
{
    const float amount = getMatchAmount();

    if (amount != loadedAmount && toneMatchActive.load())
        loadResponseInEffect();

    // The compare gain depends on the match, its character and amount and the
    // EQ; it is computed again only when one of them changed.
    std::vector<float> inputs { amount, (float) getQuackLevel(), toneMatchActive.load() ? 1.0f : 0.0f,
                                (float) matchVersion, (float) eqSampleRate };

    for (const auto& band : bandParamPtrs)
        for (const auto* field : band)
            inputs.push_back (field->load());

    if (inputs == compareGainInputs)
        return;

    compareGainInputs = std::move (inputs);
    compareGain.store ((float) compareLevelGain());
}

double VelorinProcessor::compareLevelGain() const
{
    // Without a match there is no training spectrum to weigh the EQ by.
    if (! toneMatchActive.load() || spectra.pickupPower.size() < 2 || ! (spectra.sampleRate > 0.0))
        return 1.0;

    // The response's power on a grid twice as fine as the spectrum's bins.
    const auto response = responseAtAmount (getQuackLevel());
    const auto gridPoints = 4 * (spectra.pickupPower.size() - 1);
    const auto power = ThirdOctaves::powerResponse (response, gridPoints);
    const double gridHz = spectra.sampleRate / (double) (2 * (power.size() - 1));
    const EqResponse eq (getActiveBandsFromParams(), (float) eqSampleRate);

    return Loudness::equalLoudnessGain (spectra.pickupPower, spectra.sampleRate, [&] (double f) {
        const auto k = std::min (power.size() - 1, (size_t) std::lround (f / gridHz));
        const double m = f < eqSampleRate / 2.0 ? eq.magnitude (f) : 1.0;
        return (double) power[k] * m * m;
    });
}

bool VelorinProcessor::isNoiseCorrectionOn() const
{
    return readStateNumber (parameters.state.getProperty (noiseCorrectionProperty, 1)) >= 0.5;
}

void VelorinProcessor::setNoiseCorrection (bool on)
{
    parameters.state.setProperty (noiseCorrectionProperty, on ? 1 : 0, nullptr);
}

int VelorinProcessor::getExportLength() const
{
    const double v = readStateNumber (parameters.state.getProperty (exportLengthProperty, 0));
    return isExportLength (v) ? (int) v : 0;
}

int VelorinProcessor::getExportRate() const
{
    const double v = readStateNumber (parameters.state.getProperty (exportRateProperty, 0));
    return isExportRate (v) ? (int) v : 0;
}

void VelorinProcessor::setExportSettings (int length, int rate)
{
    if (isExportLength (length))
        parameters.state.setProperty (exportLengthProperty, length, nullptr);

    if (isExportRate (rate))
        parameters.state.setProperty (exportRateProperty, rate, nullptr);
}

void VelorinProcessor::setExportFolder (const juce::File& folder)
{
    if (folder != juce::File())
        parameters.state.setProperty (exportFolderProperty, folder.getFullPathName(), nullptr);
}

juce::File VelorinProcessor::getExportFolder() const
{
    const auto path = parameters.state.getProperty (exportFolderProperty).toString();
    return juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File();
}

void VelorinProcessor::rememberRecordings (const juce::File& pickup, const juce::File& mic)
{
    auto& state = parameters.state;

    // One pair: no further takes.
    if (auto old = state.getChildWithName (takesType); old.isValid())
        state.removeChild (old, nullptr);

    if (pickup == juce::File() || mic == juce::File())
    {
        state.removeProperty (pickupFileProperty, nullptr);
        state.removeProperty (micFileProperty, nullptr);
        return;
    }

    state.setProperty (pickupFileProperty, pickup.getFullPathName(), nullptr);
    state.setProperty (micFileProperty, mic.getFullPathName(), nullptr);
}

void VelorinProcessor::rememberTakes (const std::vector<FileTraining::Take>& takes)
{
    auto state = parameters.state;

    if (auto old = state.getChildWithName (takesType); old.isValid())
        state.removeChild (old, nullptr);

    rememberRecordings (takes.empty() ? juce::File() : takes[0].pickup, takes.empty() ? juce::File() : takes[0].mic);

    if (takes.size() < 2)
        return;

    juce::ValueTree more (takesType);

    for (size_t i = 1; i < takes.size(); ++i)
        more.appendChild (juce::ValueTree (takeType, { { pickupFileProperty, takes[i].pickup.getFullPathName() },
                                                       { micFileProperty, takes[i].mic.getFullPathName() } }),
                          nullptr);

    state.appendChild (more, nullptr);
}

std::vector<FileTraining::Take> VelorinProcessor::getRememberedTakes() const
{
    std::vector<FileTraining::Take> takes;
    const auto pickup = getRememberedRecording (true), mic = getRememberedRecording (false);

    if (pickup == juce::File() || mic == juce::File())
        return takes;

    takes.push_back ({ pickup, mic });

    // Only absolute paths name files (see getRememberedRecording).
    for (const auto& take : parameters.state.getChildWithName (takesType))
    {
        const auto p = take.getProperty (pickupFileProperty).toString(), m = take.getProperty (micFileProperty).toString();

        if (juce::File::isAbsolutePath (p) && juce::File::isAbsolutePath (m))
            takes.push_back ({ juce::File (p), juce::File (m) });
    }

    return takes;
}

juce::File VelorinProcessor::getRememberedRecording (bool pickup) const
{
    const auto path = parameters.state.getProperty (pickup ? pickupFileProperty : micFileProperty).toString();

    // Only an absolute path names a file; anything else would be taken relative
    // to whatever the current folder happens to be.
    return juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File();
}

//==============================================================================
void VelorinProcessor::publishMatch()
{
    std::shared_ptr<const std::vector<std::uint8_t>> bytes;

    if (toneMatchActive.load())
        if (auto saved = match.serialise(); ! saved.empty())
            bytes = std::make_shared<const std::vector<std::uint8_t>> (std::move (saved));

    std::atomic_store (&savedMatch, std::move (bytes));
    ++matchVersion;
    saveVerdict();
}

void VelorinProcessor::saveVerdict()
{
    auto state = parameters.state;

    if (auto old = state.getChildWithName (verdictType); old.isValid())
        state.removeChild (old, nullptr);

    const auto& v = trainingVerdict;

    if (! toneMatchActive.load() || v.frames < 1 || v.refused())
        return;

    juce::ValueTree tree (verdictType);
    tree.setProperty (verdictKind, (int) v.kind, nullptr);
    tree.setProperty (verdictMessage, juce::String (v.message), nullptr);
    tree.setProperty (verdictSide, (int) v.side, nullptr);
    tree.setProperty (verdictCoherence, v.coherence, nullptr);
    tree.setProperty (verdictLag, v.lagSamples, nullptr);
    tree.setProperty (verdictRate, v.sampleRate, nullptr);
    tree.setProperty (verdictPickupDb, v.pickupDb, nullptr);
    tree.setProperty (verdictMicDb, v.micDb, nullptr);
    tree.setProperty (verdictFrames, v.frames, nullptr);
    tree.setProperty (verdictOffset, (juce::int64) v.offsetSamples, nullptr);
    tree.setProperty (verdictInverted, v.inverted ? 1 : 0, nullptr);
    tree.setProperty (verdictTakes, v.takes, nullptr);
    tree.setProperty (verdictDrift, v.driftPpm, nullptr);
    state.appendChild (tree, nullptr);
}

PairJudge::Verdict VelorinProcessor::readSavedVerdict() const
{
    const auto tree = parameters.state.getChildWithName (verdictType);

    if (! tree.isValid())
        return {};

    // Every value is read strictly and checked against what a verdict can
    // hold: a damaged child gives no verdict, never a wrong one.
    const auto number = [&tree] (const juce::Identifier& id, double lo, double hi, double& out) {
        out = readStateNumber (tree.getProperty (id));
        return std::isfinite (out) && out >= lo && out <= hi;
    };

    double kind = 0, side = 0, coherence = 0, lag = 0, rate = 0, pickupDb = 0, micDb = 0, frames = 0, offset = 0, inverted = 0, takes = 0, drift = 0;

    if (! (number (verdictKind, 0, 1, kind) && number (verdictSide, 0, 2, side) && number (verdictCoherence, 0, 1, coherence)
           && number (verdictLag, -1.0e6, 1.0e6, lag) && number (verdictRate, 1000, 1.0e6, rate)
           && number (verdictPickupDb, -1000, 1000, pickupDb) && number (verdictMicDb, -1000, 1000, micDb)
           && number (verdictFrames, 1, 1.0e9, frames) && number (verdictOffset, -1.0e9, 1.0e9, offset)
           && number (verdictInverted, 0, 1, inverted) && number (verdictTakes, 1, 10000, takes)
           && number (verdictDrift, -1000, 1000, drift)))
        return {};

    const auto message = tree.getProperty (verdictMessage).toString();

    if (message.length() > 2000 || kind != std::floor (kind) || side != std::floor (side))
        return {};

    PairJudge::Verdict v;
    v.kind = (PairJudge::Kind) (int) kind;
    v.message = message.toStdString();
    v.side = (PairJudge::Side) (int) side;
    v.coherence = coherence;
    v.lagSamples = (int) lag;
    v.sampleRate = rate;
    v.pickupDb = pickupDb;
    v.micDb = micDb;
    v.frames = (int) frames;
    v.offsetSamples = (long long) offset;
    v.inverted = inverted == 1.0;
    v.takes = (int) takes;
    v.driftPpm = drift;
    return v;
}

void VelorinProcessor::installMatch (LearnedMatch m)
{
    jassert (m.hasResponses());

    // Fits of an older match must not land over this one (and its export
    // fits are forgotten with it).
    cancelFits();

    match = std::move (m);
    loadResponseInEffect();
    toneMatchActive = true;
    publishMatch();
}

void VelorinProcessor::locateRecording (const juce::File& missing, const juce::File& found)
{
    if (! found.existsAsFile())
        return;

    auto takes = getRememberedTakes();

    for (auto& take : takes)
        for (auto* f : { &take.pickup, &take.mic })
            if (*f == missing)
                *f = found;

    rememberTakes (takes);
    recordingsProblem.clear();
    reloadRememberedRecordings();
}

void VelorinProcessor::reloadRememberedRecordings()
{
    const auto pickup = getRememberedRecording (true);
    const auto mic = getRememberedRecording (false);

    if (pickup == juce::File() || mic == juce::File() || ! toneMatchActive.load() || playback.lengthSamples > 0)
        return;

    juce::StringArray missing;
    missingRecordings.clear();

    for (const auto& f : { pickup, mic })
    {
        if (! f.existsAsFile())
        {
            missing.add (f.getFullPathName());
            missingRecordings.push_back (f);
        }
    }

    if (missing.size() == 1)
    {
        recordingsProblem = "Recording not found: " + missing[0] + ". The match still works; locate it to play the recordings.";
        return;
    }

    if (! missing.isEmpty())
    {
        recordingsProblem = "Recordings not found: " + missing.joinIntoString (", ")
                            + ". The match still works; locate them to play the recordings.";
        return;
    }

    const auto status = FileTraining::loadForPlayback (*this, pickup, mic, trainingVerdict.offsetSamples);
    recordingsProblem = status.isError ? status.message : juce::String();
}

//==============================================================================
void VelorinProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    destData.reset();
    const auto state = parameters.copyState();

    if (auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);

    // The match follows the XML block's terminating zero, outside the length
    // its header gives: a reader that knows only the parameters stops before it.
    if (const auto saved = std::atomic_load (&savedMatch); saved != nullptr && destData.getSize() > 0)
        destData.append (saved->data(), saved->size());
}

void VelorinProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // The framework's XML-in-binary layout, read here rather than by its reader:
    // that one decodes a UTF-8 sequence cut off by the end of the data past the
    // end. The text must be valid UTF-8; both checks below stay within its bytes.
    if (data == nullptr || sizeInBytes < 9)
        return;

    const auto* bytes = static_cast<const char*> (data);
    const auto length = (int) juce::ByteOrder::littleEndianInt (bytes + 4);

    if (juce::ByteOrder::littleEndianInt (bytes) != xmlMagic || length < 1)
        return;

    const char* const text = bytes + 8;
    const int textBytes = std::min (length, sizeInBytes - 8);

    if (! juce::CharPointer_UTF8::isValidString (text, textBytes))
        return;

    // Read by this program's own strict reader, not the framework's (see
    // StateXml.h for what that one does with damaged text).
    auto tree = parseStateXml (text, (size_t) textBytes);

    if (! tree.isValid())
        return;

    // The parameter values and the attack character are turned into numbers
    // here, once: the framework's text-to-number reader overflows a signed
    // integer on an exponent of many digits, and the parameters would use it.
    // A value that is not a finite number cannot come from a saved state; it
    // would reach the audio thread as it is. The block is taken as damaged.
    static const juce::Identifier valueProperty { "value" };

    for (auto child : tree)
    {
        if (! child.hasProperty (valueProperty))
            continue;

        const double value = readStateNumber (child.getProperty (valueProperty));

        if (! std::isfinite ((float) value))
            return;

        child.setProperty (valueProperty, value, nullptr);
    }

    if (tree.hasProperty (quackLevelProperty))
        tree.setProperty (quackLevelProperty, quackLevelFrom (tree.getProperty (quackLevelProperty)), nullptr);

    // Settings that make no sense are dropped, so that their defaults apply.
    keepSettingIf (tree, noiseCorrectionProperty, [] (double v) { return v == 0.0 || v == 1.0; });
    keepSettingIf (tree, exportLengthProperty, isExportLength);
    keepSettingIf (tree, exportRateProperty, isExportRate);

    for (const auto& id : { pickupFileProperty, micFileProperty, exportFolderProperty })
        if (tree.hasProperty (id) && ! juce::File::isAbsolutePath (tree.getProperty (id).toString()))
            tree.removeProperty (id, nullptr);

    // A state saved before the match amount existed restores at 100 %, not
    // at whatever amount is set now (the framework keeps the current value of
    // a parameter the state does not name).
    static const juce::Identifier idProperty { "id" };

    if (! tree.getChildWithProperty (idProperty, matchAmountID).isValid())
    {
        juce::ValueTree amount ("PARAM");
        amount.setProperty (idProperty, matchAmountID, nullptr);
        amount.setProperty (valueProperty, MatchAmount::defaultPercent, nullptr);
        tree.appendChild (amount, nullptr);
    }

    parameters.replaceState (tree);

    // A match after the XML block: taken whole or not at all. A block without
    // one (or with one that is damaged, or from a later version) leaves the
    // match in effect as it is, as restoring the parameters alone always has.
    const auto matchStart = (juce::int64) length + 9;

    if (matchStart >= (juce::int64) sizeInBytes)
        return;

    const auto* matchBytes = reinterpret_cast<const std::uint8_t*> (bytes) + matchStart;
    auto restored = LearnedMatch::deserialise (matchBytes, (size_t) ((juce::int64) sizeInBytes - matchStart));

    if (! restored.has_value())
        return;

    // The match is made the one in effect on the message thread, which owns it;
    // a host restoring on another thread has it installed there shortly after.
    // Without a message manager (a program with no event loop) this thread is
    // the only one.
    auto install = [weak = juce::WeakReference<VelorinProcessor> (this), m = std::move (*restored)]() mutable {
        auto* self = weak.get();

        if (self == nullptr)
            return;

        // The verdict restored with the match, or none: never the one on
        // the pair of the match it replaces.
        self->trainingVerdict = self->readSavedVerdict();
        self->installMatch (std::move (m));

        // The recordings are read later, off this call: restoring stays quick.
        if (self->wrapperType == wrapperType_Standalone)
            juce::MessageManager::callAsync ([weak] {
                if (auto* p = weak.get())
                    p->reloadRememberedRecordings();
            });
    };

    auto* mm = juce::MessageManager::getInstanceWithoutCreating();

    if (mm == nullptr || mm->isThisTheMessageThread())
        install();
    else
        juce::MessageManager::callAsync (std::move (install));
}
