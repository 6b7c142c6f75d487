# Helpers for the project's own targets.

# Every target of the project gets the same warnings; JUCE's own code is left alone.
function(kelvoro_project_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-unused-parameter)
endfunction()

# Exposes the include folders and definitions of a static library of JUCE code to its users,
# so that they link the compiled modules instead of compiling them again.
function(kelvoro_export_juce_usage target)
    target_include_directories(${target} INTERFACE $<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>)
    target_compile_definitions(${target} INTERFACE $<TARGET_PROPERTY:${target},COMPILE_DEFINITIONS>)
endfunction()

# A static library of JUCE modules configured for hosting plug-ins: the development host program
# and the tests that load the built VST3 share it.
function(kelvoro_add_host_juce_library)
    add_library(kelvoro_host_juce STATIC)
    target_link_libraries(kelvoro_host_juce
        PRIVATE
            juce::juce_audio_processors
            juce::juce_audio_utils
            juce::juce_gui_extra
        PUBLIC
            juce::juce_recommended_config_flags
            juce::juce_recommended_warning_flags)
    target_compile_definitions(kelvoro_host_juce PUBLIC
        JUCE_PLUGINHOST_VST3=1
        JUCE_WEB_BROWSER=0
        JUCE_USE_CURL=0
        JUCE_STANDALONE_APPLICATION=1
        JUCE_MODAL_LOOPS_PERMITTED=1)
    kelvoro_use_system_image_libs(kelvoro_host_juce)
    kelvoro_export_juce_usage(kelvoro_host_juce)
    set_target_properties(kelvoro_host_juce PROPERTIES
        POSITION_INDEPENDENT_CODE TRUE
        VISIBILITY_INLINES_HIDDEN TRUE
        C_VISIBILITY_PRESET hidden
        CXX_VISIBILITY_PRESET hidden)
endfunction()
