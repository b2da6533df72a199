# Every change Velorin makes to the framework's own sources, in one place.
#
# Debian's JUCE (7.0.5) is used as packaged. Where a framework file has to
# change, a patched copy is generated from the packaged file at configure time
# into ${CMAKE_BINARY_DIR}/patched/ and compiled in its place; no framework file
# is kept in this tree. Each patch must match its text exactly once, or the
# configure fails and names the file: a framework update that moves the text
# is noticed at once instead of being silently left unpatched.
#
# Included from the top-level CMakeLists.txt after the plug-in's targets.

set(velorin_patched_dir "${CMAKE_BINARY_DIR}/patched")
set(velorin_wrappers_dir "${CMAKE_SOURCE_DIR}/source/wrappers")

# The framework file at `path`, with Unix line ends, into `text_var`; the
# configure runs again when the file changes.
function(velorin_read text_var path)
    file(READ "${path}" text)
    string(REPLACE "\r\n" "\n" text "${text}")
    set(${text_var} "${text}" PARENT_SCOPE)
    set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${path}")
endfunction()

# Replaces `old` by `new` in the text in `text_var`; `old` must occur exactly
# once (string(REPLACE) alone would replace every occurrence). `what` names the
# file in the error.
function(velorin_patch text_var what old new)
    string(FIND "${${text_var}}" "${old}" first)
    string(FIND "${${text_var}}" "${old}" last REVERSE)
    if(first EQUAL -1)
        message(FATAL_ERROR "The framework's ${what} changed: this text to patch is not there any more:\n${old}")
    endif()
    if(NOT first EQUAL last)
        message(FATAL_ERROR "The framework's ${what} changed: this text to patch occurs more than once:\n${old}")
    endif()
    string(REPLACE "${old}" "${new}" patched "${${text_var}}")
    set(${text_var} "${patched}" PARENT_SCOPE)
endfunction()

# Writes `text` to `out`, touching the file only when it changes (so an
# unchanged copy is not compiled again).
function(velorin_write out text)
    file(WRITE "${out}.new" "${text}")
    file(COPY_FILE "${out}.new" "${out}" ONLY_IF_DIFFERENT)
    file(REMOVE "${out}.new")
endfunction()

# Compiles `replacement` in place of the interface source of `target` whose
# name matches `pattern`.
function(velorin_replace_source target pattern replacement)
    get_target_property(sources ${target} INTERFACE_SOURCES)
    list(FILTER sources EXCLUDE REGEX "${pattern}")
    list(APPEND sources "${replacement}")
    set_target_properties(${target} PROPERTIES INTERFACE_SOURCES "${sources}")
endfunction()

if(NOT JUCE_VERSION VERSION_EQUAL 7.0.5)
    message(FATAL_ERROR "cmake/FrameworkPatches.cmake patches JUCE 7.0.5, not ${JUCE_VERSION}: "
                        "check each patch below against the new version, then change the version here")
endif()

set(velorin_gui_dir "${JUCE_MODULES_DIR}/juce_gui_basics")
set(velorin_client_dir "${JUCE_MODULES_DIR}/juce_audio_plugin_client")

# ---------------------------------------------------------------------------
# The X11 window system. The framework connects to ":0.0" when DISPLAY is
# unset, and a plug-in's connection, opened at load even without a window,
# ends the host's process when that display goes away. The copy makes no
# connection without DISPLAY, and in a plug-in a lost display ends only itself
# (source/wrappers/XDisplayLoss.h). juce_gui_basics.cpp is compiled as a copy
# that includes the patched file.
set(velorin_xws_out "${velorin_patched_dir}/juce_linux_XWindowSystem.cpp")
set(velorin_gui_out "${velorin_patched_dir}/juce_gui_basics.cpp")

velorin_read(xws "${velorin_gui_dir}/native/x11/juce_linux_XWindowSystem.cpp")
velorin_patch(xws "X11 window system" "namespace juce\n{\n"
    "#include \"${velorin_wrappers_dir}/XDisplayLoss.h\"\n\nnamespace juce\n{\n")
velorin_patch(xws "X11 window system" "    if (displayName.isEmpty())\n        displayName = \":0.0\";\n"
    "    if (displayName.isEmpty())\n        return false;\n")
velorin_patch(xws "X11 window system" "    // No X Server running\n    if (display == nullptr)\n        return false;\n"
    "    // No X Server running\n    if (display == nullptr)\n        return false;\n\n    XDisplayLoss::keepProcessOnDisplayLoss (display);\n")
velorin_write("${velorin_xws_out}" "${xws}")
set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${velorin_wrappers_dir}/XDisplayLoss.h")

velorin_read(gui "${velorin_gui_dir}/juce_gui_basics.cpp")
velorin_patch(gui "juce_gui_basics.cpp" "#include \"native/x11/juce_linux_XWindowSystem.cpp\"" "#include \"${velorin_xws_out}\"")
string(REGEX REPLACE "#include \"([^/\"][^\"]*)\"" "#include \"${velorin_gui_dir}/\\1\"" gui "${gui}")
velorin_write("${velorin_gui_out}" "${gui}")
velorin_replace_source(juce_gui_basics "juce_gui_basics\\.cpp$" "${velorin_gui_out}")

# ---------------------------------------------------------------------------
# The plug-ins' message thread connects to the display only when a window needs
# it: the framework's thread (juce_LinuxMessageThread.h) makes the X11 window
# system, and so the connection, as soon as a plug-in is loaded. The patched
# header leaves that to the first window; both wrappers include it.
set(velorin_thread_out "${velorin_patched_dir}/juce_LinuxMessageThread.h")
velorin_read(thread "${velorin_client_dir}/utility/juce_LinuxMessageThread.h")
velorin_patch(thread "plug-in message thread"
    "        MessageManager::getInstance()->setCurrentThreadAsMessageThread();\n        XWindowSystem::getInstance();\n"
    "        MessageManager::getInstance()->setCurrentThreadAsMessageThread();\n")
velorin_write("${velorin_thread_out}" "${thread}")

# ---------------------------------------------------------------------------
# The VST3 wrapper's mapping of the host's buffers (juce_VST3Common.h, which
# only the wrapper includes: hosting is off in the plug-in). On a mono track
# Ardour 7.3 sets the buses' arrangements to mono (the plug-in accepts) but
# then passes as many channels on each bus as it had when Ardour scanned the
# plug-in (two); the framework took that for a layout it cannot process and
# played silence. The copy takes the first channels of a bus that brings more
# than its layout, and clears the host's extra output channels. A bus with
# fewer channels, or a null one among those used, is still refused.
set(velorin_vst3_common_out "${velorin_patched_dir}/juce_VST3Common.h")
velorin_read(vst3common "${JUCE_MODULES_DIR}/juce_audio_processors/format_types/juce_VST3Common.h")
velorin_patch(vst3common "VST3 buffer mapping" [=[
        auto** busPtr = getAudioBusPointer (detail::Tag<FloatType>{}, *it);
        const auto anyChannelIsNull = std::any_of (busPtr, busPtr + it->numChannels, [] (auto* ptr) { return ptr == nullptr; });

        // Null channels are allowed if the bus is inactive
        if (mapIterator->isHostActive() && (anyChannelIsNull || (int) mapIterator->size() != it->numChannels))
            return false;
    }

    // If the host didn't provide the full complement of buses, it must be because the other
    // buses are all deactivated.
    return std::none_of (mapIterator, map.end(), [] (const auto& item) { return item.isHostActive(); });
]=] [=[
        auto** busPtr = getAudioBusPointer (detail::Tag<FloatType>{}, *it);
        const auto used = jmin ((int) mapIterator->size(), (int) it->numChannels);
        const auto anyChannelIsNull = busPtr == nullptr || std::any_of (busPtr, busPtr + used, [] (auto* ptr) { return ptr == nullptr; });

        // Null channels are allowed if the bus is inactive
        if (mapIterator->isHostActive() && (anyChannelIsNull || (int) mapIterator->size() > it->numChannels))
            return false;
    }

    // If the host didn't provide the full complement of buses, it must be because the other
    // buses are all deactivated.
    return std::none_of (mapIterator, map.end(), [] (const auto& item) { return item.isHostActive(); });
]=])
velorin_patch(vst3common "VST3 buffer mapping" [=[
                else
                {
                    for (size_t j = 0; j < mapping.size(); ++j)
                    {
                        auto* hostChannel = getAudioBusPointer (detail::Tag<FloatType>{}, bus)[j];
                        FloatVectorOperations::clear (hostChannel, (size_t) data.numSamples);
                    }
                }
]=] [=[
                else
                {
                    for (size_t j = 0; j < mapping.size(); ++j)
                    {
                        auto* hostChannel = getAudioBusPointer (detail::Tag<FloatType>{}, bus)[j];
                        FloatVectorOperations::clear (hostChannel, (size_t) data.numSamples);
                    }
                }

                for (auto j = mapping.size(); j < (size_t) bus.numChannels; ++j)
                    if (auto* hostChannel = getAudioBusPointer (detail::Tag<FloatType>{}, bus)[j])
                        FloatVectorOperations::clear (hostChannel, (size_t) data.numSamples);
]=])
velorin_write("${velorin_vst3_common_out}" "${vst3common}")

# The VST3 wrapper: its message thread (the header above) and the buffer
# mapping.
set(velorin_vst3_out "${velorin_patched_dir}/juce_VST3_Wrapper.cpp")
velorin_read(vst3 "${velorin_client_dir}/VST3/juce_VST3_Wrapper.cpp")
velorin_patch(vst3 "VST3 wrapper" "#include \"../utility/juce_LinuxMessageThread.h\"" "#include \"${velorin_thread_out}\"")
velorin_patch(vst3 "VST3 wrapper" "#include <juce_audio_processors/format_types/juce_VST3Common.h>" "#include \"${velorin_vst3_common_out}\"")
string(REPLACE "#include \"../utility/" "#include \"${velorin_client_dir}/utility/" vst3 "${vst3}")
velorin_write("${velorin_vst3_out}" "${vst3}")
velorin_replace_source(juce_audio_plugin_client_VST3 "juce_audio_plugin_client_VST3\\.cpp$" "${velorin_vst3_out}")

# ---------------------------------------------------------------------------
# The LV2 wrapper (juce_LV2_Client.cpp), compiled as a patched copy in place of
# juce_audio_plugin_client_LV2.cpp.
set(velorin_lv2_out "${velorin_patched_dir}/juce_LV2_Client.cpp")
velorin_read(lv2 "${velorin_client_dir}/LV2/juce_LV2_Client.cpp")
set(what "LV2 wrapper")

# Its message thread: the header above.
velorin_patch(lv2 "${what}"
    "#include <juce_audio_plugin_client/utility/juce_LinuxMessageThread.h>"
    "#include \"${velorin_thread_out}\"")

# The ports of a bus that is off by default (our side-chain) are declared
# lv2:connectionOptional, and a host that follows that passes no buffer for
# them; the wrapper copies every input channel without a null check, so the
# first block of such a host (the framework's own LV2 host) read through a null
# pointer. An unconnected input reads as silence, an unconnected output is
# skipped.
velorin_patch(lv2 "${what}" [=[
            audio.copyFrom (i, 0, ports.getBufferForAudioInput (i), audio.getNumSamples());
]=] [=[
        {
            if (const auto* src = ports.getBufferForAudioInput (i))
                audio.copyFrom (i, 0, src, audio.getNumSamples());
            else
                audio.clear (i, 0, audio.getNumSamples());
        }
]=])
velorin_patch(lv2 "${what}" [=[
                    const auto ptr = ports.getBufferForAudioOutput (i);
                    std::fill (ptr, ptr + numSteps, 0.0f);
]=] [=[
                    if (const auto ptr = ports.getBufferForAudioOutput (i))
                        std::fill (ptr, ptr + numSteps, 0.0f);
]=])

# The generated description (dsp.ttl, manifest.ttl, ui.ttl), so that the bundle
# validates (lv2_validate) and hosts see what the plug-in is.
#
# A program without a name is no preset to offer (hosts listed an empty one).
velorin_patch(lv2 "${what}" [=[
        for (auto i = 0, end = proc.getNumPrograms(); i < end; ++i)
        {
]=] [=[
        for (auto i = 0, end = proc.getNumPrograms(); i < end; ++i)
        {
            if (proc.getProgramName (i).isEmpty())
                continue;

]=])
# An input bus after the main one is the side-chain: its port group is
# pg:sideChainOf the main input's, and its ports carry lv2:isSideChain (a host
# otherwise takes them for more main inputs and leaves them unconnected) and
# are named "Side-chain L" and "Side-chain R" (the symbols stay: hosts save
# connections by them).
velorin_patch(lv2 "${what}" [=[
                          "\ta pg:" << groupKind << " ;\n"
                          "\tlv2:name \"" << bus->getName() << "\" ;\n"
]=] [=[
                          "\ta pg:" << groupKind << " ;\n";

                    if (isInput && i > 0)
                        os << "\tpg:sideChainOf plug:" << baseBusName << 1 << " ;\n";

                    os << "\tlv2:name \"" << bus->getName() << "\" ;\n"
]=])
velorin_patch(lv2 "${what}" [=[
                    const auto optionalBus = ! bus->isEnabledByDefault();
]=] [=[
                    const auto optionalBus = ! bus->isEnabledByDefault();
                    const auto sideChainBus = isInput && busIndex > 0;
]=])
velorin_patch(lv2 "${what}" [=[
                        os << "\t\ta lv2:" << portKind << " , lv2:AudioPort ;\n"
]=] [=[
                        const auto name = sideChainBus
                                            ? "Side-chain" + (channelCount > 1 ? " " + AudioChannelSet::getAbbreviatedChannelTypeName (bus->getCurrentLayout().getTypeOfChannel (channelIndex))
                                                                               : String())
                                            : portName + String (channelCounter + 1);

                        os << "\t\ta lv2:" << portKind << " , lv2:AudioPort ;\n"
]=])
velorin_patch(lv2 "${what}" [=[
                              "\t\tlv2:name \"" << portName << (channelCounter + 1) << "\" ;\n"
]=] [=[
                              "\t\tlv2:name \"" << name << "\" ;\n"
]=])
velorin_patch(lv2 "${what}" [=[
                        if (optionalBus)
                            os << "\t\tlv2:portProperty lv2:connectionOptional ;\n";
]=] [=[
                        if (optionalBus || sideChainBus)
                            os << "\t\tlv2:portProperty "
                               << (optionalBus ? "lv2:connectionOptional" : "")
                               << (optionalBus && sideChainBus ? " , " : "")
                               << (sideChainBus ? "lv2:isSideChain" : "") << " ;\n";
]=])
# The plug-in's class is an equaliser (the VST3 build's Fx|EQ; hosts file and
# tag it by the class: a bare lv2:Plugin showed as a project), it is also a
# doap:Project (the domain of doap:maintainer and doap:release), and the
# maintainer's e-mail a mailto: URI (a bare address resolves against the
# bundle to a file: URI).
velorin_patch(lv2 "${what}" [=[
              "lv2:Plugin"
             #endif
              " ;\n"
]=] [=[
              "lv2:EQPlugin"
             #endif
              " , doap:Project ;\n"
]=])
velorin_patch(lv2 "${what}" [=[
              "\t\tfoaf:mbox <" JucePlugin_ManufacturerEmail "> ;\n"
]=] [=[
              "\t\tfoaf:mbox <mailto:" JucePlugin_ManufacturerEmail "> ;\n"
]=])
# The UI lists ui:noUserResize as a feature only and opts:interface as
# extension data only.
velorin_patch(lv2 "${what}" [=[
              "\t\tui:noUserResize ,\n" // resize and noUserResize are always present in the extension data array
]=] "")
velorin_patch(lv2 "${what}" [=[
              "\t\t" << resizeFeatureString << " ,\n"
              "\t\topts:interface ,\n"
]=] [=[
              "\t\t" << resizeFeatureString << " ,\n"
]=])

# The parameters as LV2 control input ports (source/wrappers/Lv2ParameterPorts.h
# says how values travel both ways and why that is thread-safe), in place of
# the wrapper's patch properties, whose values Ardour's controls never showed.
# The ports follow the wrapper's own, in the processor's parameter order
# without the bypass (the host's "enabled" port is that). The state is
# unchanged: it carries every parameter, so a session saved with the
# properties restores its values.
velorin_patch(lv2 "${what}" "#include <fstream>\n"
    "#include <fstream>\n\n#include \"${velorin_wrappers_dir}/Lv2ParameterPorts.h\"\n")
velorin_patch(lv2 "${what}" [=[
        else
        {
            // This port was not declared!
            jassertfalse;
        }
]=] [=[
        else if (parameterPorts != nullptr && parameterPorts->connect (port, data))
        {
        }
        else
        {
            // This port was not declared!
            jassertfalse;
        }
]=])
velorin_patch(lv2 "${what}" [=[
    lv2_shared::AtomForge forge;
    PortIndices indices;
]=] [=[
    static int getFirstParameterPortIndex (const PortIndices& i) noexcept
    {
        return i.getPortIndexFor (PortKind::enabledInput) + 1;
    }

    lv2_shared::AtomForge forge;
    PortIndices indices;
    velorin_lv2::ParameterPorts* parameterPorts = nullptr;
]=])
velorin_patch(lv2 "${what}" [=[
        processor->addListener (this);
]=] [=[
        ports.parameterPorts = &parameterPorts;
        processor->addListener (this);
]=])
velorin_patch(lv2 "${what}" [=[
    void activate() {}
]=] [=[
    void activate() {}

    // For the plug-in's window (same process: instance-access).
    AudioProcessor& getProcessor() noexcept { return *processor; }
    velorin_lv2::ParameterPorts& getParameterPorts() noexcept { return parameterPorts; }
]=])
velorin_patch(lv2 "${what}" [=[
        processor->setNonRealtime (ports.isFreeWheeling());
]=] [=[
        parameterPorts.readHostValues();

        processor->setNonRealtime (ports.isFreeWheeling());
]=])
velorin_patch(lv2 "${what}" [=[
    lv2_shared::PatchSetHelper patchSetHelper { mapFeature, JucePlugin_LV2URI };
]=] [=[
    velorin_lv2::ParameterPorts parameterPorts { *processor, Ports::getFirstParameterPortIndex (ports.indices) };
    lv2_shared::PatchSetHelper patchSetHelper { mapFeature, JucePlugin_LV2URI };
]=])
# No patch:Set for a parameter: there are no properties to announce.
velorin_patch(lv2 "${what}" [=[
        parameters.forEachChangedParameter ([&] (const AudioProcessorParameter& param,
                                                 LV2_URID paramUrid,
                                                 const ParameterStorage::Options& options)
        {
            const auto sendTouched = [&] (bool state)
            {
                // TODO Implement begin/end change gesture support once it's supported by LV2
                ignoreUnused (state);
            };

            if (options.gestureBegin)
                sendTouched (true);

            if (options.parameterValue)
            {
                lv2_atom_forge_frame_time (forge, 0);

                lv2_shared::ObjectFrame object { forge, (uint32_t) 0, patchSetHelper.mLV2_PATCH__Set };

                lv2_atom_forge_key (forge, patchSetHelper.mLV2_PATCH__property);
                lv2_atom_forge_urid (forge, paramUrid);

                lv2_atom_forge_key (forge, patchSetHelper.mLV2_PATCH__value);
                lv2_atom_forge_float (forge, [&]
                {
                    if (auto* rangedParam = dynamic_cast<const RangedAudioParameter*> (&param))
                        return rangedParam->convertFrom0to1 (rangedParam->getValue());

                    return param.getValue();
                }());
            }

            if (options.gestureEnd)
                sendTouched (false);
        });

]=] "")
# The description: no lv2:Parameter and no patch:writable/readable, the ports
# after the wrapper's own.
velorin_patch(lv2 "${what}" [=[
        visitAllParameters (groupsAndSymbols, parameterVisitor);
]=] [=[
        ignoreUnused (parameterVisitor);
]=])
velorin_patch(lv2 "${what}" [=[
        if (legacyParameters.size() != 0)
        {
            for (const auto header : { "writable", "readable" })
            {
                os << "\tpatch:" << header;

                bool isFirst = true;

                for (const auto* param : legacyParameters)
                {
                    os << (isFirst ? "" : " ,") << "\n\t\tplug:" << ParameterStorage::getIri (*param);
                    isFirst = false;
                }

                os << " ;\n";
            }
        }
]=] "")
velorin_patch(lv2 "${what}" [=[
              "\t\tlv2:index " << indices.getPortIndexFor (PortKind::enabledInput) << " ;\n"
              "\t\tlv2:portProperty lv2:toggled , lv2:connectionOptional , pprop:notOnGUI ;\n"
              "\t] ;\n"
]=] [=[
              "\t\tlv2:index " << indices.getPortIndexFor (PortKind::enabledInput) << " ;\n"
              "\t\tlv2:portProperty lv2:toggled , lv2:connectionOptional , pprop:notOnGUI ;\n"
              "\t]";

        velorin_lv2::ParameterPorts::writeTtl (os, proc, Ports::getFirstParameterPortIndex (indices));

        os << " ;\n"
]=])
# The window hands the host what the plug-in changes (a window edit, an undo,
# a restored state); it is made after the editor and goes before it.
velorin_patch(lv2 "${what}" [=[
        setVisible (true);

        editor->setScaleFactor (getScaleFactor());
]=] [=[
        setVisible (true);

        portsWriter = std::make_unique<velorin_lv2::ParameterPortsWriter> (
            plugin->getProcessor(), plugin->getParameterPorts(),
            [this] (uint32_t index, float value) { write (index, sizeof (float), 0, &value); });

        editor->setScaleFactor (getScaleFactor());
]=])
velorin_patch(lv2 "${what}" [=[
        plugin->editorBeingDeleted (editor.get());
]=] [=[
        portsWriter.reset();
        plugin->editorBeingDeleted (editor.get());
]=])
velorin_patch(lv2 "${what}" [=[
    std::unique_ptr<AudioProcessorEditor> editor;
]=] [=[
    std::unique_ptr<AudioProcessorEditor> editor;
    std::unique_ptr<velorin_lv2::ParameterPortsWriter> portsWriter;
]=])
set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${velorin_wrappers_dir}/Lv2ParameterPorts.h")

velorin_write("${velorin_lv2_out}" "${lv2}")
velorin_replace_source(juce_audio_plugin_client_LV2 "juce_audio_plugin_client_LV2\\.cpp$" "${velorin_lv2_out}")

# ---------------------------------------------------------------------------
# Compile settings of single framework sources (no text changed).
#
# The framework's FFT (used by its convolution and by the analyzer) runs on
# FFTW instead of its portable fallback, which is several times slower. The
# switch is read only inside the DSP module's own source file, so it is set
# there alone.
set_source_files_properties(${JUCE_MODULES_DIR}/juce_dsp/juce_dsp.cpp
    TARGET_DIRECTORY Velorin
    PROPERTIES COMPILE_DEFINITIONS JUCE_DSP_USE_STATIC_FFTW=1)

# The framework's FLAC reader shifts negative samples left, which GCC defines
# but the undefined-behaviour sanitizer reports; that one check is left out there.
if(VELORIN_SANITIZE MATCHES "undefined")
    set_source_files_properties(${JUCE_MODULES_DIR}/juce_audio_formats/juce_audio_formats.cpp
        TARGET_DIRECTORY Velorin
        PROPERTIES COMPILE_OPTIONS -fno-sanitize=shift-base)
endif()
