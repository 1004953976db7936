/*
 * Formats log messages with a level prefix and prints them through consolePrintf, or hands them to
 * an output callback when one is set. consoleLog forwards to the one LoggerImpl that consoleLogger
 * keeps, and that logger reads its callback field afresh on each log.
 */
#include "engine/vocabulary/Logger.h"

#include "engine/vocabulary/String.h"

#include <cstdarg>
#include <cstdio>

namespace Zarvo
{

namespace
{
    const char* prefixFor (LogLevel level) noexcept
    {
        switch (level)
        {
            case LogLevel::Info:    return "[INFO]";
            case LogLevel::Warning: return "[WARNING]";
            case LogLevel::Error:   return "[ERROR]";
        }

        // A value outside the three enumerators, such as static_cast<LogLevel> (7), falls through
        // the switch and is reported as an error.
        return "[ERROR]";
    }
}

void LoggerImpl::log (LogLevel level, const char* text)
{
    if (outputCallback != nullptr)
    {
        // The callback gets the bare text, without the level prefix or the tab.
        outputCallback (level, text);
        return;
    }

    String line (prefixFor (level));
    line.append ('\t');
    line.append (text);
    line.append ('\n');
    consolePrintf ("%s\n", line.c_str());
}

void LoggerImpl::setOutputCallback (LogOutputCallback callback)
{
    outputCallback = callback;
}

LoggerImpl& consoleLogger()
{
    // A function-local static, built on first use; C++11 makes that first initialisation
    // thread-safe.
    static LoggerImpl logger;
    return logger;
}

void consoleLog (LogLevel level, const char* text)
{
    consoleLogger().log (level, text);
}

int consolePrintf (const char* format, ...)
{
    va_list args;
    va_start (args, format);
    const auto written = std::vprintf (format, args);
    va_end (args);
    return written;
}

} // namespace Zarvo
