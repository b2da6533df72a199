// The standalone application: the framework's standalone wrapper hosting one
// processor and its editor, with the program's own name, version and settings.

#include "PluginEditor.h"
#include "PluginProcessor.h"
#include "StandaloneSettings.h"

#include <juce_audio_plugin_client/juce_audio_plugin_client.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>
#include <juce_audio_plugin_client/utility/juce_CreatePluginFilter.h>
#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

namespace
{
// The framework's window, whose close button quits the way the system asks
// the application to (so that an export still being written is finished).
class VelorinWindow : public juce::StandaloneFilterWindow
{
public:
    using juce::StandaloneFilterWindow::StandaloneFilterWindow;

    void closeButtonPressed() override
    {
        if (auto* app = juce::JUCEApplicationBase::getInstance())
            app->systemRequestedQuit();
    }
};

// The application trains from recorded files and plays them; it never uses an
// audio input. The device is opened without inputs, and the input is muted
// (with the framework's notice bar over the window) only while the user has
// switched an input on in the audio settings.
class InputUse : private juce::ChangeListener
{
public:
    explicit InputUse (juce::StandalonePluginHolder& h) : holder (h)
    {
        auto& devices = holder.deviceManager;

        if (devices.getCurrentAudioDevice() != nullptr)
        {
            auto setup = devices.getAudioDeviceSetup();

            if (setup.useDefaultInputChannels || ! setup.inputChannels.isZero())
            {
                setup.useDefaultInputChannels = false;
                setup.inputChannels.clear();
                devices.setAudioDeviceSetup (setup, true);
            }
        }

        devices.addChangeListener (this);
        follow();
    }

    ~InputUse() override { holder.deviceManager.removeChangeListener (this); }

private:
    void changeListenerCallback (juce::ChangeBroadcaster*) override { follow(); }

    void follow()
    {
        auto* device = holder.deviceManager.getCurrentAudioDevice();
        const bool inputInUse = device != nullptr && device->getActiveInputChannels().countNumberOfSetBits() > 0;

        if ((bool) holder.getMuteInputValue().getValue() != inputInUse)
            holder.getMuteInputValue().setValue (inputInUse);
    }

    juce::StandalonePluginHolder& holder;
};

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
        mainWindow = std::make_unique<VelorinWindow> (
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

        if (auto* holder = mainWindow->pluginHolder.get())
            inputUse = std::make_unique<InputUse> (*holder);

        mainWindow->setVisible (true);
    }

    void shutdown() override
    {
        inputUse = nullptr;
        mainWindow = nullptr;
        appProperties.saveIfNeeded();
    }

    void systemRequestedQuit() override
    {
        // An export whose response is still being fitted is written first; the
        // window says so meanwhile, and quitting is retried until it is done.
        if (auto* processor = velorinProcessor(); processor != nullptr && processor->exportPending())
        {
            if (auto* editor = dynamic_cast<VelorinEditor*> (processor->getActiveEditor()))
                editor->toolbar.showNotice ("Quitting once the export is written...");

            juce::Timer::callAfterDelay (100, [] {
                if (auto* app = juce::JUCEApplicationBase::getInstance())
                    app->systemRequestedQuit();
            });
            return;
        }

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
    VelorinProcessor* velorinProcessor() const
    {
        auto* holder = mainWindow != nullptr ? mainWindow->pluginHolder.get() : nullptr;
        return holder != nullptr ? dynamic_cast<VelorinProcessor*> (holder->processor.get()) : nullptr;
    }

    juce::ApplicationProperties appProperties;
    std::unique_ptr<juce::StandaloneFilterWindow> mainWindow;
    std::unique_ptr<InputUse> inputUse;
};
} // namespace

juce::JUCEApplicationBase* juce_CreateApplication();
juce::JUCEApplicationBase* juce_CreateApplication() { return new VelorinStandaloneApp(); }
