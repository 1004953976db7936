#include "host/app/ZarvoAppApplication.h"

#include "engine/vocabulary/Logger.h"
#include "host/app/ConsoleOutput.h"
#include "host/app/MainContentComponent.h"

const juce::String ZarvoAppApplication::getApplicationName()
{
    return "Vornask";
}

const juce::String ZarvoAppApplication::getApplicationVersion()
{
    return "1.0";
}

bool ZarvoAppApplication::moreThanOneInstanceAllowed()
{
    return true;
}

void ZarvoAppApplication::initialise (const juce::String&)
{
    mainWindow = std::make_unique<MainWindow> (getApplicationName());
}

void ZarvoAppApplication::shutdown()
{
    // Deleting the window deletes the content, which lets go of the processor and closes
    // the audio device.
    mainWindow.reset();
}

void ZarvoAppApplication::systemRequestedQuit()
{
    quit();
}

//==============================================================================
ZarvoAppApplication::MainWindow::MainWindow (const juce::String& name)
    : juce::DocumentWindow (name, juce::Colour (0xffd3d3d3), juce::DocumentWindow::allButtons, true)
{
    // Before the processor and its engine exist, so that their first messages arrive here too.
    Zarvo::consoleLogger().setOutputCallback (writeConsoleLine);

    setUsingNativeTitleBar (true);
    setContentOwned (new MainContentComponent(), true);
    setResizable (true, true);
    centreWithSize (getWidth(), getHeight());
    setVisible (true);
}

void ZarvoAppApplication::MainWindow::closeButtonPressed()
{
    juce::JUCEApplication::getInstance()->systemRequestedQuit();
}
