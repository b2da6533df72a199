# The plug-in: the VST3 and LV2 plug-ins and the standalone application, built
# by the framework from one shared-code library.
#
# velorin_add_plugin(TARGET ENTRY [SOURCES...]) makes the shared-code static
# library TARGET (the framework compiled once, with Velorin's sources) and its
# three formats TARGET_VST3, TARGET_LV2 and TARGET_Standalone. ENTRY is the
# source that defines createPluginFilter, the function the wrappers call to
# make the processor. The installed plug-in is `Velorin`
# (source/PluginEntry.cpp); the host tests build another one with a test entry
# of their own (tests/hosts/).

set(VELORIN_LV2_URI "https://velorin.audio/plugins/velorin")

set(VELORIN_PLUGIN_SOURCES
    source/PluginProcessor.cpp
    source/ProcessorState.cpp
    source/MatchFitter.cpp
    source/PluginEditor.cpp
    source/ui/AboutBox.cpp
    source/ui/BandControlPanel.cpp
    source/ui/EQCurveEditor.cpp
    source/ui/LookAndFeel.cpp
    source/ui/MatchStrip.cpp
    source/ui/ParameterEdits.cpp
    source/ui/PlaybackPanel.cpp
    source/ui/SpectrumDisplay.cpp
    source/ui/Toolbar.cpp
    source/ui/TrainingPanel.cpp
    source/ui/WizardPanel.cpp
    source/ConvolutionEngine.cpp
    source/EqHistory.cpp
    source/FFTAnalyzer.cpp
    source/FileTraining.cpp
    source/ThirdOctaves.cpp
    source/IRExport.cpp
    source/StateXml.cpp)

# The About box falls back to the icon in the source tree when no installed
# copy is found (a program run from its build tree).
set_source_files_properties(source/ui/AboutBox.cpp
    PROPERTIES COMPILE_DEFINITIONS VELORIN_SOURCE_DIR="${CMAKE_SOURCE_DIR}")

function(velorin_add_plugin target entry)
    juce_add_plugin(${target}
        PRODUCT_NAME "Velorin"
        VERSION ${PROJECT_VERSION}
        COMPANY_NAME "Velorin Audio"
        COMPANY_WEBSITE "https://velorin.audio"
        COMPANY_EMAIL "support@velorin.audio"
        BUNDLE_ID "audio.velorin.velorin"
        PLUGIN_MANUFACTURER_CODE Vlrn
        PLUGIN_CODE Vtm1
        DESCRIPTION "Pickup-to-microphone tone matcher"
        IS_SYNTH FALSE
        NEEDS_MIDI_INPUT FALSE
        NEEDS_MIDI_OUTPUT FALSE
        IS_MIDI_EFFECT FALSE
        EDITOR_WANTS_KEYBOARD_FOCUS FALSE
        COPY_PLUGIN_AFTER_BUILD FALSE
        VST3_CATEGORIES Fx EQ
        LV2URI "${VELORIN_LV2_URI}"
        FORMATS VST3 LV2 Standalone)

    target_sources(${target} PRIVATE ${VELORIN_PLUGIN_SOURCES} ${entry} ${ARGN})
    target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR}/source)

    # The standalone application is the framework's wrapper with the program's
    # own application object (name, version, settings file); the icon is
    # installed next to its executable.
    target_compile_definitions(${target}_Standalone PRIVATE JUCE_USE_CUSTOM_PLUGIN_STANDALONE_APP=1)
    target_sources(${target}_Standalone PRIVATE ${CMAKE_SOURCE_DIR}/source/StandaloneApp.cpp)
    add_custom_command(TARGET ${target}_Standalone POST_BUILD
        COMMAND ${CMAKE_COMMAND} -E copy_if_different ${CMAKE_SOURCE_DIR}/assets/icon.png
                $<TARGET_FILE_DIR:${target}_Standalone>/icon.png)

    target_compile_definitions(${target}
        PUBLIC
            JUCE_DISPLAY_SPLASH_SCREEN=0
            JUCE_WEB_BROWSER=0
            JUCE_USE_CURL=0
            JUCE_VST3_CAN_REPLACE_VST2=0
            JUCE_USE_FLAC=1
            JUCE_USE_OGGVORBIS=1
            JucePlugin_LV2URI="${VELORIN_LV2_URI}")

    target_link_libraries(${target}
        PRIVATE
            juce::juce_audio_utils
            juce::juce_dsp
            juce::juce_recommended_warning_flags
        PUBLIC
            velorin_core
            PkgConfig::VELORIN_CODECS
            PkgConfig::VELORIN_FFTW
            juce::juce_recommended_config_flags)
endfunction()

velorin_add_plugin(Velorin source/PluginEntry.cpp)

# Code that links the shared-code library directly (the command-line tool,
# tests, benchmarks) needs the framework's include paths and definitions, but
# not its sources again.
add_library(velorin_shared INTERFACE)
target_link_libraries(velorin_shared INTERFACE Velorin)
target_include_directories(velorin_shared INTERFACE $<TARGET_PROPERTY:Velorin,INCLUDE_DIRECTORIES>)
target_compile_definitions(velorin_shared INTERFACE $<TARGET_PROPERTY:Velorin,COMPILE_DEFINITIONS>)

# The host tests' build of the plug-in: the same plug-in with a test entry
# (tests/hosts/TrainOnLoadEntry.cpp) that trains and generates by itself when
# VELORIN_TEST_TRAIN_ON_LOAD is set, for Ardour's headless session tool, which
# has no window to press Train in. Built only where that tool is installed (it
# compiles the framework a second time), never installed or packaged.
find_program(VELORIN_ARDOUR_LUA ardour7-lua)
if(VELORIN_BUILD_TESTS AND NOT VELORIN_SANITIZE AND VELORIN_ARDOUR_LUA)
    velorin_add_plugin(VelorinHostTest tests/hosts/TrainOnLoadEntry.cpp tests/hosts/TrainOnLoad.cpp)
endif()
