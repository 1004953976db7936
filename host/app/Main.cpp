#include "host/app/ZarvoAppApplication.h"
#include "webui/editor/WebEditorInstallation.h"

// The program's processors show the web control panel. It is installed before the
// application object exists, like the program's other lifetime objects, so the first
// processor the window makes already has it.
int main (int argc, char* argv[])
{
    installWebBrowserAudioEditor();

    juce::JUCEApplicationBase::createInstance = [] () -> juce::JUCEApplicationBase* { return new ZarvoAppApplication(); };
    return juce::JUCEApplicationBase::main (argc, (const char**) argv);
}
