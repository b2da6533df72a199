// The standalone application: the framework's standalone wrapper hosting one
// processor and its editor, with the program's own name, version and settings.

#include "PluginProcessor.h"
#include "StandaloneSettings.h"

#include <juce_audio_plugin_client/juce_audio_plugin_client.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>
#include <juce_audio_plugin_client/utility/juce_CreatePluginFilter.h>
#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

namespace
{
class VelorinStandaloneApp : public juce::JUCEApplication
{
public:
    VelorinStandaloneApp()
    {
        appProperties.setStorageParameters (StandaloneSettings::options());
    }

    const juce::String getApplicationName() override { return StandaloneSettings::applicationName; }
    const juce::String getApplicationVersion() override { return StandaloneSettings::applicationVersion; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void anotherInstanceStarted (const juce::String&) override {}

    void initialise (const juce::String&) override
    {
        // No preferred device or setup and no channel override; the holder
        // creates the processor as the standalone type and switches off every
        // bus but the main ones, so the side-chain is off here.
        mainWindow = std::make_unique<juce::StandaloneFilterWindow> (
            getApplicationName(),
            juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
            appProperties.getUserSettings(), false, juce::String(), nullptr,
            juce::Array<juce::StandalonePluginHolder::PluginInOuts>(), true);

        // The playback controls say so when there is no output device to play to.
        if (auto* holder = mainWindow->pluginHolder.get())
            if (auto* velorin = dynamic_cast<VelorinProcessor*> (holder->processor.get()))
                velorin->audioOutputAvailable = [holder] {
                    auto* device = holder->deviceManager.getCurrentAudioDevice();
                    return device != nullptr && device->getActiveOutputChannels().countNumberOfSetBits() > 0;
                };

        mainWindow->setVisible (true);
    }

    void shutdown() override
    {
        mainWindow = nullptr;
        appProperties.saveIfNeeded();
    }

    void systemRequestedQuit() override
    {
        if (mainWindow != nullptr)
            mainWindow->pluginHolder->savePluginState();

        // Dialogs still open are asked to close first; quitting is retried
        // once they have gone.
        if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
        {
            juce::Timer::callAfterDelay (100, [] {
                if (auto* app = juce::JUCEApplicationBase::getInstance())
                    app->systemRequestedQuit();
            });
        }
        else
        {
            quit();
        }
    }

private:
    juce::ApplicationProperties appProperties;
    std::unique_ptr<juce::StandaloneFilterWindow> mainWindow;
};
} // namespace

juce::JUCEApplicationBase* juce_CreateApplication();
juce::JUCEApplicationBase* juce_CreateApplication() { return new VelorinStandaloneApp(); }
