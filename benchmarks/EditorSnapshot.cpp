// Writes a PNG of the editor's main view after a real match of the guitar
// pair: velorin_editor_snapshot <out.png> [standalone]. The picture comes from
// the editor itself, rendered off-screen (no display needed).
#include "EditorScene.h"
#include "MessagePump.h"

#include <iostream>

int main (int argc, char** argv)
{
    if (argc < 2)
    {
        std::cerr << "usage: velorin_editor_snapshot <out.png> [standalone]\n";
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI gui;
    const bool standalone = argc > 2 && juce::String (argv[2]) == "standalone";
    juce::AudioProcessor::setTypeOfNextNewPlugin (standalone ? juce::AudioProcessor::wrapperType_Standalone
                                                             : juce::AudioProcessor::wrapperType_Undefined);
    VelorinProcessor p;
    p.setRateAndBufferSizeDetails (48000.0, 512);   // as a host does before preparing
    p.prepareToPlay (48000.0, 512);

    if (! editorscene::trainFromGuitarPair (p))
    {
        std::cerr << "the guitar pair in " << editorscene::fixtureDir().getFullPathName() << " could not be trained\n";
        return 1;
    }

    if (! MessagePump::pumpUntil ([&] { return p.toneMatchActive.load(); }, 600000))
    {
        std::cerr << "the fit did not finish\n";
        return 1;
    }

    editorscene::setBands (p, 4);
    p.selectedBand = 2;

    VelorinEditor editor (p);
    editor.timerCallback();
    editor.bandControlPanel.updateControls();
    editorscene::publishDisplayFrame (p);

    const auto image = editor.createComponentSnapshot (editor.getLocalBounds(), true, 1.0f);
    const juce::File out (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    out.deleteFile();
    juce::FileOutputStream stream (out);
    juce::PNGImageFormat png;

    if (! stream.openedOk() || ! png.writeImageToStream (image, stream))
    {
        std::cerr << "could not write " << out.getFullPathName() << "\n";
        return 1;
    }

    std::cout << out.getFullPathName() << "\n";
    return 0;
}
