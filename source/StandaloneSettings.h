#pragma once

#include <juce_data_structures/juce_data_structures.h>

// What the standalone application calls itself and where it keeps its
// settings (audio device, input muting, the processor's state, the window's
// position: the wrapper's own keys).
namespace StandaloneSettings
{
inline const char* const applicationName = "Velorin";
inline const char* const applicationVersion = "1.0.5";

inline juce::PropertiesFile::Options options()
{
    juce::PropertiesFile::Options o;
    o.applicationName = applicationName;
    o.filenameSuffix = ".settings";
    o.osxLibrarySubFolder = "Application Support";
   #if JUCE_LINUX || JUCE_BSD
    // Without a folder the framework would use a hidden folder in the home
    // directory; the desktop's configuration folder is where Linux users look.
    o.folderName = "~/.config";
   #else
    o.folderName = "";
   #endif
    return o;
}
} // namespace StandaloneSettings
