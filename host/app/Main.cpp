#include "host/app/ZarvoAppApplication.h"

START_JUCE_APPLICATION (ZarvoAppApplication)
