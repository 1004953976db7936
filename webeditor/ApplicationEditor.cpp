// Compiled into the application itself: its processor shows the web control panel. The
// processor's library knows nothing of the panel, so this is set up before the application
// object exists, like the program's other lifetime objects.
#include "webeditor/WebEditorInstallation.h"

namespace
{
    [[maybe_unused]] const bool webEditorInstalled = (installWebBrowserAudioEditor(), true);
}
