#include "Toolbar.h"
#include "AboutBox.h"
#include "IRExport.h"
#include "LookAndFeel.h"
#include "MatchAmount.h"
#include "ParameterEdits.h"
#include "PluginProcessor.h"
#include "WizardPanel.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace
{
const char* const quackTooltip = "Attack character (\"quack\" reduction)\n"
                                 "Direct: matched EQ, sharp piezo attack\n"
                                 "Natural: softer attack, still sounds close to the mic\n"
                                 "Roomy: no quack, but a little room and distance";

const char* const noiseTooltip = "Noise correction: match the pickup to the microphone with the microphone's\n"
                                 "estimated noise floor (preamp hiss, room noise) removed, so that the hiss is\n"
                                 "not copied onto the pickup as extra treble.";
const char* const noiseRefitsText = "\nSwitching it makes the match again from its training; the current match\n"
                                    "plays until the new one is ready.";
const char* const noiseNextText = "\nSwitching it applies to the next match.";

const char* const exportMatchTooltip = "Export the match with the EQ as an impulse-response WAV file";
const char* const exportEqTooltip = "No match yet: exports the EQ bands alone as an impulse-response WAV file";
const char* const bypassTooltip = "Bypass: the pickup passes unchanged";
const char* const hostBypassTooltip = "Bypass is switched by the host (its Enabled switch for this plug-in)";

void setTooltipOn (juce::ComboBox& box, const juce::String& tip)
{
    box.setTooltip (tip);

    // The box's text is drawn by an inner label that would otherwise show no tip.
    for (auto* child : box.getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            label->setTooltip (tip);
}

// Opens one of the toolbar's information dialogs (About, Help): modal, but
// asynchronous; the dialog owns its content and deletes it when closed, and
// nothing here keeps a pointer to either.
void launchInfoDialog (std::unique_ptr<juce::Component> content, const juce::String& title)
{
    juce::DialogWindow::LaunchOptions options;
    options.content.setOwned (content.release());
    options.dialogTitle = title;
    options.dialogBackgroundColour = juce::Colour (0xfff0f0f0);
    options.escapeKeyTriggersCloseButton = true;
    options.useNativeTitleBar = true;
    options.resizable = false;
    options.componentToCentreAround = nullptr;
    options.launchAsync();
}
} // namespace

VelorinToolbar::VelorinToolbar (VelorinProcessor& p) : processorRef (p)
{
    bypassButton.setClickingTogglesState (true);
    bypassButton.setToggleState (false, juce::dontSendNotification);

    quackBox.addItem ("Direct", 1);
    quackBox.addItem ("Natural", 2);
    quackBox.addItem ("Roomy", 3);
    quackBox.setSelectedId (processorRef.getQuackLevel() + 1, juce::dontSendNotification);

    for (int length : { 1024, 2048, 4096, 8192 })
        irLengthBox.addItem (juce::String (length) + " samples", length);
    irLengthBox.setSelectedId (processorRef.getExportLength() > 0 ? processorRef.getExportLength() : 4096,
                               juce::dontSendNotification);

    sampleRateBox.addItem ("44.1 kHz", 44100);
    sampleRateBox.addItem ("48 kHz", 48000);
    sampleRateBox.addItem ("96 kHz", 96000);
    sampleRateBox.setSelectedId (initialExportRate (processorRef), juce::dontSendNotification);

    setTooltipOn (quackBox, quackTooltip);
    setTooltipOn (irLengthBox, "IR length (samples) for export");
    setTooltipOn (sampleRateBox, "Sample rate for exported IR");
    exportButton.setTooltip (exportMatchTooltip);

    noiseButton.setClickingTogglesState (true);
    noiseButton.setToggleState (processorRef.isNoiseCorrectionOn(), juce::dontSendNotification);
    noiseButton.setTooltip (juce::String (noiseTooltip) + noiseNextText);

    titleLabel.setText ("Velorin", juce::dontSendNotification);
    titleLabel.setFont (velorinFont (18.0f, true));
    titleLabel.setColour (juce::Label::textColourId, VelorinLookAndFeel::accent);
    titleLabel.setJustificationType (juce::Justification::centredLeft);

    noticeLabel.setFont (velorinFont (12.0f));
    noticeLabel.setColour (juce::Label::textColourId, VelorinLookAndFeel::textBright);
    noticeLabel.setJustificationType (juce::Justification::centredLeft);
    noticeLabel.setMinimumHorizontalScale (1.0f);  // a long name is cut with an ellipsis, not squeezed

    for (auto* c : std::initializer_list<juce::Component*> { &resetButton, &exportButton, &bypassButton, &aboutButton, &noiseButton,
                                                             &quackBox, &irLengthBox, &sampleRateBox, &titleLabel, &noticeLabel })
        addAndMakeVisible (*c);

    // Where the host owns the bypass (an LV2 host writes it from its Enabled
    // port before every block) the button shows the host's state and cannot be
    // clicked: a click would be undone by the next block.
    const bool hostOwnsBypass = processorRef.wrapperType == juce::AudioProcessor::wrapperType_LV2;
    bypassButton.setEnabled (! hostOwnsBypass);
    bypassButton.setTooltip (hostOwnsBypass ? hostBypassTooltip : bypassTooltip);

    resetButton.onClick = [this] { resetEq(); };
    exportButton.onClick = [this] { doExport(); };
    aboutButton.setTooltip ("Help: the steps and the shortcuts; About Velorin");
    aboutButton.onClick = [this] {
        juce::PopupMenu menu;
        menu.addItem (1, "Steps and Shortcuts...");
        menu.addItem (2, "About Velorin");

        showHelpMenu (menu, [safeThis = juce::Component::SafePointer<VelorinToolbar> (this)] (int choice) {
            if (auto* self = safeThis.getComponent())
                self->helpMenuChosen (choice);
        });
    };
    showHelpMenu = [this] (juce::PopupMenu menu, std::function<void (int)> onChoice) {
        menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&aboutButton), std::move (onChoice));
    };
    quackBox.onChange = [this] { quackLevelChosen(); };
    noiseButton.onClick = [this] { noiseCorrectionToggled(); };

    // The length and rate chosen are kept with the state. A "Saved" notice
    // no longer describes what an export would write once they change.
    irLengthBox.onChange = sampleRateBox.onChange = [this] {
        processorRef.setExportSettings (irLengthBox.getSelectedId(), sampleRateBox.getSelectedId());
        clearNotice();
    };

    bypassButton.onClick = [this] {
        if (auto* bypass = processorRef.parameters.getParameter ("bypass"))
        {
            bypass->beginChangeGesture();
            processorRef.parameters.getParameterAsValue ("bypass").setValue (bypassButton.getToggleState());
            bypass->endChangeGesture();
        }
    };

    // Messages appear over the editor; the box owns nothing of the toolbar,
    // so it may outlive it.
    showMessage = [this] (const juce::String& title, const juce::String& message) {
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, title, message, "OK", getParentComponent());
    };
}

VelorinToolbar::~VelorinToolbar() = default;

bool VelorinToolbar::isStandalone() const noexcept
{
    return processorRef.wrapperType == juce::AudioProcessor::wrapperType_Standalone;
}

int VelorinToolbar::initialExportRate (const VelorinProcessor& p)
{
    if (const int chosen = p.getExportRate(); chosen > 0)
        return chosen;

    if (p.toneMatchActive.load())
        for (int offered : { 44100, 48000, 96000 })
            if (juce::approximatelyEqual (p.spectra.sampleRate, (double) offered))
                return offered;

    const double rate = p.hostSampleRate > 0.0 ? p.hostSampleRate : p.recordingSampleRate;
    return rate > 46000.0 ? 48000 : 44100;
}

void VelorinToolbar::resetEq()
{
    if (! processorRef.getActiveBandsFromParams().empty())
        processorRef.eqHistory.record (processorRef);

    for (int band = 0; band < VelorinProcessor::numBands; ++band)
    {
        auto* active = processorRef.getBandParameter (band, "active");

        if (active != nullptr && VelorinProcessor::isSwitchOn (active->getValue()))
            ParameterEdits::setBandSwitchInGesture (processorRef, band, "active", false);
    }

    processorRef.selectedBand = -1;
}

void VelorinToolbar::quackLevelChosen()
{
    const int id = quackBox.getSelectedId();

    if (id >= 1)
        processorRef.selectQuackLevel (id - 1);

    clearNotice();
}

juce::String VelorinToolbar::suggestedExportName (bool hasMatch, const juce::String& levelText, int length, double rate,
                                                  float amountPercent)
{
    const auto kHz = juce::String::formatted ("%g", rate / 1000.0) + "kHz";   // 44.1kHz, 48kHz

    // A match not at its whole amount says how much of it the file holds.
    const auto amount = hasMatch && ! MatchAmount::isWhole (amountPercent)
                            ? "_" + juce::String::formatted ("%g", (double) amountPercent) + "pct"
                            : juce::String();
    return (hasMatch ? "Velorin_IR_" + levelText : juce::String ("Velorin_EQ_only")) + amount + "_" + juce::String (length) + "_" + kHz
           + ".wav";
}

juce::File VelorinToolbar::initialExportFolder (const VelorinProcessor& p)
{
    if (const auto last = p.getExportFolder(); last.isDirectory())
        return last;

    // On the desktop; where there is no desktop folder (common on Linux) in
    // the home folder, so that accepting the suggestion can succeed.
    const auto desktop = juce::File::getSpecialLocation (juce::File::userDesktopDirectory);
    return desktop.isDirectory() ? desktop : juce::File::getSpecialLocation (juce::File::userHomeDirectory);
}

void VelorinToolbar::noiseCorrectionToggled()
{
    processorRef.setNoiseCorrection (noiseButton.getToggleState());

    // A match made from training still held (live capture stopped, or the
    // recordings trained from) is made again at once with the new choice,
    // while the current one stays in place; so is a match being fitted.
    // Otherwise the choice applies to the next match.
    auto& p = processorRef;

    if (p.trainingActive.load() || p.trainingFrames.load() < 1)
        return;

    if (p.toneMatchActive.load())
        p.matchAgain();
    else if (p.fitsRunning.load() >= 1)
        p.generateTransferFunction();
}

void VelorinToolbar::updateState()
{
    const bool active = processorRef.toneMatchActive.load();
    const bool anyBand = ! processorRef.getActiveBandsFromParams().empty();
    const bool hasMatch = active || anyBand;
    const bool mainView = WizardPanel::pageFor (processorRef) == WizardPanel::matchReady;

    // One rule for every page: the export controls whenever there is
    // something to export, the attack character with a match, Reset EQ only
    // where the bands can be seen (the main view).
    bool layoutChanged = false;

    for (auto [control, visible] : { std::pair<juce::Component*, bool> { &exportButton, hasMatch }, { &irLengthBox, hasMatch },
                                     { &sampleRateBox, hasMatch }, { &quackBox, active },
                                     { &resetButton, mainView && (isStandalone() ? anyBand : active) } })
    {
        if (control->isVisible() != visible)
        {
            control->setVisible (visible);
            layoutChanged = true;
        }
    }

    // The box is set only when the stored level changed: a choice from its
    // popup reaches onChange asynchronously, and putting the old level back in
    // between would lose it.
    if (const int level = processorRef.getQuackLevel(); level != shownQuackLevel)
    {
        shownQuackLevel = level;
        quackBox.setSelectedId (level + 1, juce::dontSendNotification);
    }

    // Until the user picks a rate, the preselection follows the match.
    if (processorRef.getExportRate() <= 0 && ! sampleRateBox.isPopupActive())
        sampleRateBox.setSelectedId (initialExportRate (processorRef), juce::dontSendNotification);

    const bool fitting = processorRef.fitsRunning.load() >= 1;
    exportButton.setEnabled (! fitting);
    const juce::String exportText = fitting ? "Fitting " + juce::String (juce::roundToInt (processorRef.fitProgress.load() * 100.0f)) + "%"
                                            : juce::String (active ? "Export IR" : "Export EQ");

    if (exportButton.getButtonText() != exportText)
        exportButton.setButtonText (exportText);

    exportButton.setTooltip (active ? exportMatchTooltip : exportEqTooltip);
    noiseButton.setToggleState (processorRef.isNoiseCorrectionOn(), juce::dontSendNotification);

    // What a click on it does now (see noiseCorrectionToggled).
    const bool refits = ! processorRef.trainingActive.load() && processorRef.trainingFrames.load() >= 1 && (active || fitting);
    noiseButton.setTooltip (juce::String (noiseTooltip) + (refits ? noiseRefitsText : noiseNextText));

    // The button shows the bypass as it is, whoever switched it (a VST3 host's
    // bypass button writes the same parameter).
    if (processorRef.bypassParam != nullptr)
        bypassButton.setToggleState (VelorinProcessor::isSwitchOn (processorRef.bypassParam->load()), juce::dontSendNotification);

    if (noticeText.isNotEmpty() && juce::Time::getMillisecondCounterHiRes() / 1000.0 >= noticeUntil)
        clearNotice();

    if (layoutChanged)
        layoutControls();
}

void VelorinToolbar::showNotice (const juce::String& text)
{
    noticeText = text;
    noticeLabel.setTooltip (text);
    fitNotice();
    noticeUntil = juce::Time::getMillisecondCounterHiRes() / 1000.0 + noticeSeconds;
}

void VelorinToolbar::clearNotice()
{
    noticeText.clear();
    noticeLabel.setTooltip ({});
    noticeLabel.setText ({}, juce::dontSendNotification);
}

void VelorinToolbar::fitNotice()
{
    // One line: a text too long for the label loses characters from its
    // middle, so that both the start ("Saved") and the file's extension show.
    const auto font = velorinFont (12.0f);
    const float room = (float) (noticeLabel.getWidth() - noticeLabel.getBorderSize().getLeftAndRight()) - 2.0f;
    auto shown = noticeText;

    if (font.getStringWidthFloat (shown) > room)
    {
        const juce::String dots (juce::CharPointer_UTF8 ("\xe2\x80\xa6"));
        int keep = noticeText.length();

        while (keep > 0 && font.getStringWidthFloat (shown) > room)
        {
            --keep;
            const int head = (keep + 1) / 2, tail = keep / 2;
            shown = noticeText.substring (0, head) + dots + noticeText.substring (noticeText.length() - tail);
        }
    }

    noticeLabel.setText (shown, juce::dontSendNotification);
}

void VelorinToolbar::paint (juce::Graphics& g)
{
    using LF = VelorinLookAndFeel;
    g.fillAll (LF::bgMid.darker (0.2f));
    g.setColour (LF::gridColor);
    g.drawLine (0.0f, (float) getHeight() - 1.0f, (float) getWidth(), (float) getHeight() - 1.0f, 1.0f);
}

void VelorinToolbar::resized()
{
    bypassButton.setVisible (! isStandalone());
    updateState();
    layoutControls();
}

void VelorinToolbar::layoutControls()
{
    const int W = std::max (getWidth() - 16, 0);
    const int H = std::max (getHeight() - 8, 0);
    int left = W;

    const auto take = [&left] (int nominal) {
        const int w = std::min (nominal, left);
        left -= w;
        return w;
    };

    int x = 8;
    const int aboutW = take (28);
    aboutButton.setBounds (x, 4, aboutW, H);
    x += aboutW + take (4);
    const int titleW = take (80);
    titleLabel.setBounds (x, 4, titleW, H);
    x += titleW;

    // Every control has its own place from the right edge, shown or not, so
    // that one appearing or going never moves its neighbours. Only Bypass,
    // which a build has or has not, takes its place or leaves it.
    int right = 8 + W;
    bool first = true;

    for (auto [control, nominal] : { std::pair<juce::Component*, int> { &bypassButton, 70 }, { &sampleRateBox, 85 },
                                     { &irLengthBox, 115 }, { &exportButton, 80 }, { &quackBox, 85 }, { &resetButton, 80 },
                                     { &noiseButton, 120 } })
    {
        if (control == &bypassButton && isStandalone())
            continue;

        if (! first)
            right -= take (6);

        first = false;
        const int w = take (nominal);
        right -= w;
        control->setBounds (right, 4, w, H);
    }

    // The notice takes what is left between the title and the controls.
    noticeLabel.setBounds (x, 4, std::max (right - 6 - x, 0), H);
    fitNotice();
}

void VelorinToolbar::showAboutDialog (VelorinProcessor& p)
{
    auto about = std::make_unique<AboutComponent> (p);
    about->icon = AboutComponent::loadIcon();
    about->setSize (340, 380);
    launchInfoDialog (std::move (about), "About Velorin");
}

void VelorinToolbar::helpMenuChosen (int choice)
{
    if (choice == 1)
        showHelpDialog (isStandalone());
    else if (choice == 2)
        showAboutDialog (processorRef);
}

void VelorinToolbar::showHelpDialog (bool standalone)
{
    auto help = std::make_unique<HelpComponent> (standalone);
    help->setSize (HelpComponent::width, HelpComponent::height);
    launchInfoDialog (std::move (help), "Velorin Help");
}

void VelorinToolbar::doExport()
{
    if (! processorRef.toneMatchActive.load() && processorRef.getActiveBandsFromParams().empty())
    {
        showMessage ("Export IR", "There is nothing to export yet: train a match or switch on an EQ band first.");
        return;
    }

    // Everything the export needs is read now, before the dialog opens.
    const int length = irLengthBox.getSelectedId() >= 1 ? irLengthBox.getSelectedId() : 4096;
    const double rate = sampleRateBox.getSelectedId() >= 1 ? (double) sampleRateBox.getSelectedId() : 48000.0;
    const int level = processorRef.getQuackLevel();
    const auto levelText = quackBox.getText();  // never empty: selected at construction and by each updateState

    // Without a match the file holds the EQ alone, and says so in its name.
    const bool hasMatch = processorRef.toneMatchActive.load();
    exportChooser = std::make_unique<juce::FileChooser> (hasMatch ? "Export Impulse Response" : "Export EQ Only (No Match Yet)",
                                                         initialExportFolder (processorRef)
                                                             .getChildFile (suggestedExportName (hasMatch, levelText, length, rate,
                                                                                                 processorRef.getMatchAmount())),
                                                         "*.wav");

    // The toolbar owns the chooser: deleting the editor deletes it, which
    // closes the dialog without calling back. The safe pointer covers a
    // result delivered while the toolbar is being deleted. The dialog asks
    // before replacing an existing file.
    juce::Component::SafePointer<VelorinToolbar> safeThis (this);
    exportChooser->launchAsync (juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                                    | juce::FileBrowserComponent::warnAboutOverwriting,
                                [safeThis, length, rate, level] (const juce::FileChooser& fc) {
                                    const auto destination = fc.getResult();

                                    if (auto* toolbar = safeThis.getComponent(); toolbar != nullptr && destination != juce::File())
                                        toolbar->exportTo (destination, length, rate, level);
                                });
}

void VelorinToolbar::exportTo (const juce::File& destination, int length, double rate, int level)
{
    // The next export's dialog opens where this one went.
    processorRef.setExportFolder (destination.getParentDirectory());

    // The write may come after a background fit, when the toolbar may be gone:
    // its report is then dropped (the file was written or not all the same).
    juce::Component::SafePointer<VelorinToolbar> safeThis (this);

    const auto outcome = IRExport::exportToFile (processorRef, destination, length, rate, (QuackLevel) level,
                                                 [safeThis, destination] (bool written) {
                                                     auto* toolbar = safeThis.getComponent();

                                                     if (toolbar == nullptr)
                                                         return;

                                                     if (written)
                                                         toolbar->showNotice ("Saved " + destination.getFileName());
                                                     else
                                                         toolbar->showMessage ("Export failed",
                                                                               "Could not write the impulse response to "
                                                                                   + destination.getFullPathName() + ".");
                                                 });

    if (outcome == IRExport::Outcome::nothingToExport)
        showMessage ("Export IR", "There is nothing to export yet: train a match or switch on an EQ band first.");
}
