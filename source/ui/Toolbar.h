#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

class VelorinProcessor;

// The strip across the top of the editor: About and the product title on the
// left; on the right the controls that act on the finished match (Reset EQ,
// the attack character, Export IR with its length and rate, and inside a host
// Bypass). What is visible follows the processor's state on every editor tick,
// whichever page the editor shows.
class VelorinToolbar : public juce::Component
{
public:
    explicit VelorinToolbar (VelorinProcessor& p);
    ~VelorinToolbar() override;

    // Refreshes visibility, selection, the export button and Bypass from the
    // processor; lays the controls out again when the visible set changed.
    void updateState();

    // Opens the About box (also reached from the application menu).
    static void showAboutDialog (VelorinProcessor& p);

    // Opens the help view: the steps of the job and the window's shortcuts.
    static void showHelpDialog (bool standalone);

    // The "?" button's menu: 1 the help view, 2 the About box. Shown
    // asynchronously by default; tests replace it to pick an item.
    std::function<void (juce::PopupMenu, std::function<void (int)>)> showHelpMenu;
    void helpMenuChosen (int choice);

    // The export flow of the Export IR button: checks there is something to
    // export, reads the settings and the attack character now, then asks for
    // the destination and writes the file.
    void doExport();

    // The export sample rate preselected for a processor: the one last chosen
    // (saved with the state); otherwise the rate of the match when it is one
    // the box offers; otherwise 48 kHz when the host (or, without a host rate,
    // the recordings) runs above 46 kHz, else 44.1 kHz.
    static int initialExportRate (const VelorinProcessor& p);

    // The file name the save dialog suggests: "Velorin_IR_" and the attack
    // character with a match, "Velorin_EQ_only" without one (the file then
    // holds the EQ bands alone), then the length and the rate
    // (Velorin_IR_Roomy_4096_48kHz.wav).
    static juce::String suggestedExportName (bool hasMatch, const juce::String& levelText, int length, double rate,
                                             float amountPercent = 100.0f);

    // Where the save dialog opens: the folder of the last export while it
    // exists; otherwise the desktop, or the home folder where there is none.
    static juce::File initialExportFolder (const VelorinProcessor& p);

    void paint (juce::Graphics& g) override;
    void resized() override;

    VelorinProcessor& processorRef;
    juce::TextButton resetButton { "Reset EQ" };
    juce::TextButton exportButton { "Export IR" };
    juce::TextButton bypassButton { "Bypass" };
    juce::TextButton aboutButton { "?" };
    juce::TextButton noiseButton { "Noise correction" };
    juce::ComboBox quackBox;
    juce::ComboBox irLengthBox;
    juce::ComboBox sampleRateBox;
    juce::Label titleLabel;

    // A short notice after an export ("Saved <name>"), beside the title; it
    // clears itself after noticeSeconds.
    juce::Label noticeLabel;
    static constexpr double noticeSeconds = 6.0;
    void showNotice (const juce::String& text);
    void clearNotice();

    // The save dialog of the export while it is open. Owned here, so that
    // closing the editor closes the dialog with it (without calling back).
    std::unique_ptr<juce::FileChooser> exportChooser;

    // Where the toolbar's messages to the user go (nothing to export, a failed
    // write): by default a message box over the editor. Tests replace it.
    std::function<void (const juce::String& title, const juce::String& message)> showMessage;

    // The destination chosen in the save dialog goes through here; tests call
    // it directly instead of driving the dialog.
    void exportTo (const juce::File& destination, int length, double rate, int level);

private:
    bool isStandalone() const noexcept;
    void layoutControls();
    int shownQuackLevel = -1;
    double noticeUntil = 0.0;
    juce::String noticeText;   // whole; the label shows it on one line, shortened in the middle where too long
    void fitNotice();
    void resetEq();
    void quackLevelChosen();
    void noiseCorrectionToggled();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VelorinToolbar)
};
