#include "ParameterEdits.h"
#include "PluginProcessor.h"

namespace ParameterEdits
{
void beginGesture (juce::RangedAudioParameter* parameter)
{
    if (parameter != nullptr)
        parameter->beginChangeGesture();
}

void endGesture (juce::RangedAudioParameter* parameter)
{
    if (parameter != nullptr)
        parameter->endChangeGesture();
}

void setValue (juce::RangedAudioParameter* parameter, float value)
{
    if (parameter != nullptr)
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

void setValueInGesture (juce::RangedAudioParameter* parameter, float value)
{
    beginGesture (parameter);
    setValue (parameter, value);
    endGesture (parameter);
}

void setBandSwitch (VelorinProcessor& processor, int band, const char* suffix, bool on)
{
    if (processor.getBandParameter (band, suffix) == nullptr)
        return;

    processor.parameters.getParameterAsValue (VelorinProcessor::bandParamID (band, suffix)).setValue (on);
}

void setBandSwitchInGesture (VelorinProcessor& processor, int band, const char* suffix, bool on)
{
    auto* parameter = processor.getBandParameter (band, suffix);

    if (parameter == nullptr)
        return;

    parameter->beginChangeGesture();
    setBandSwitch (processor, band, suffix, on);
    parameter->endChangeGesture();
}
} // namespace ParameterEdits
