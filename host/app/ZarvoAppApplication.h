#pragma once

#include <memory>

#include <juce_gui_basics/juce_gui_basics.h>

/** The standalone application: one window titled with the product name. Nothing is stored
    between runs, and every launch is an independent instance. */
class ZarvoAppApplication : public juce::JUCEApplication
{
public:
    ZarvoAppApplication() = default;

    const juce::String getApplicationName() override;
    const juce::String getApplicationVersion() override;
    bool moreThanOneInstanceAllowed() override;
    void initialise (const juce::String& commandLine) override;
    void shutdown() override;
    void systemRequestedQuit() override;

    /** The top-level window; owns the main content component, and its close button quits. */
    class MainWindow : public juce::DocumentWindow
    {
    public:
        explicit MainWindow (const juce::String& name);

        void closeButtonPressed() override;

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainWindow)
    };

private:
    std::unique_ptr<MainWindow> mainWindow;
};
