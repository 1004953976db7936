#include "host/app/ConsoleOutput.h"

#include <juce_core/juce_core.h>

void writeConsoleLine (Zarvo::LogLevel, const char* text)
{
   #if JUCE_WINDOWS
    juce::Logger::outputDebugString (juce::String::fromUTF8 (text != nullptr ? text : "") + "\n");
   #else
    // Here the debugger output is standard error, and JUCE ends the line itself.
    juce::Logger::outputDebugString (juce::String::fromUTF8 (text != nullptr ? text : ""));
   #endif
}
