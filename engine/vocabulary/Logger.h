#pragma once

#include <cstdint>

namespace Zarvo
{

enum class LogLevel : std::int32_t
{
    Info = 0,
    Warning = 1,
    Error = 2
};

/** Receives every message instead of the standard output, e.g. to route it to a debugger. */
using LogOutputCallback = void (*) (LogLevel level, const char* text);

class Logger
{
public:
    virtual ~Logger() = default;

    virtual void log (LogLevel level, const char* text) = 0;
    virtual void setOutputCallback (LogOutputCallback) {}
};

/** Prints "[INFO]", "[WARNING]" or "[ERROR]", a tab and the text to the standard output,
    unless an output callback takes the message. */
class LoggerImpl : public Logger
{
public:
    void log (LogLevel level, const char* text) override;
    void setOutputCallback (LogOutputCallback callback) override;

private:
    LogOutputCallback outputCallback = nullptr;
};

/** The process-wide logger; it starts without a callback. Set the callback once at start-up,
    before any thread logs. */
LoggerImpl& consoleLogger();

void consoleLog (LogLevel level, const char* text);

/** printf to the standard output; returns the number of characters written. */
int consolePrintf (const char* format, ...)
#if defined(__GNUC__)
    __attribute__ ((format (printf, 1, 2)))
#endif
    ;

} // namespace Zarvo
