#pragma once

#include "engine/vocabulary/Logger.h"

/** The runtime console's output callback: every message, whatever its level, goes to the
    debugger output as its text and one line end (standard error on this platform). */
void writeConsoleLine (Zarvo::LogLevel level, const char* text);
