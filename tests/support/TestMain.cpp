#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <cstdlib>

void internWindowManagerAtoms();  // hosts/BareXServer.cpp

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);

    // The tests that open windows run on a bare virtual display.
    if (const char* display = std::getenv ("DISPLAY"); display != nullptr && *display != '\0')
        internWindowManagerAtoms();

    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
