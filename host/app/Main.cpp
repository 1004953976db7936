#include "host/app/ZarvoAppApplication.h"
#include "webui/editor/WebEditorInstallation.h"

namespace
{
    // The program's processors show the web control panel. The application's library sits
    // below the panel and knows nothing of it, so the program's application installs it as
    // the first step of its start-up, before the window makes the first processor.
    class ProgramApplication final : public ZarvoAppApplication
    {
    public:
        void initialise (const juce::String& commandLine) override
        {
            installWebBrowserAudioEditor();
            ZarvoAppApplication::initialise (commandLine);
        }
    };
}

START_JUCE_APPLICATION (ProgramApplication)
