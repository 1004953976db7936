/*
 * Ties one ranged parameter to one web slider relay in both directions. Parameter changes reach
 * the relay through the ParameterAttachment's callback, which sets the relay's value and sends it
 * to the page. Page events arrive as relay listener calls and are written back either as complete
 * gestures or inside the gesture a page drag opened. The dragging flag keeps begin and end calls
 * paired, and the destructor closes any gesture left open.
 */
#include "webview/WebSliderParameterAttachment.h"

namespace vornask
{

WebSliderParameterAttachment::WebSliderParameterAttachment (juce::RangedAudioParameter& p,
                                                            WebSliderRelay& r,
                                                            juce::UndoManager* undoManager)
    : parameter (p),
      relay (r),
      attachment (p, [this] (float plainValue) { relay.setValue (plainValue); }, undoManager)
{
    // The relay must outlive this object, since the destructor removes this listener from it.
    relay.addListener (this);
    sendInitialUpdate();
}

WebSliderParameterAttachment::~WebSliderParameterAttachment()
{
    relay.removeListener (this);

    // A drag the page never finished still ends its gesture for the host.
    if (dragging)
        attachment.endGesture();
}

void WebSliderParameterAttachment::sendInitialUpdate()
{
    const auto& range = parameter.getNormalisableRange();

    // The var takes ownership of the DynamicObject through its reference count.
    auto* properties = new juce::DynamicObject();
    properties->setProperty ("eventType", "propertiesChanged");
    properties->setProperty ("start", range.start);
    properties->setProperty ("end", range.end);
    properties->setProperty ("skew", range.skew);
    properties->setProperty ("name", parameter.getName (100));
    properties->setProperty ("label", parameter.getLabel());
    properties->setProperty ("numSteps", parameter.getNumSteps());
    properties->setProperty ("interval", range.interval);
    properties->setProperty ("parameterIndex", parameter.getParameterIndex());
    relay.emitEvent (juce::var (properties));

    // The properties go out first so the page knows the range before it receives the value.
    attachment.sendInitialUpdate();
}

void WebSliderParameterAttachment::sliderValueChanged (WebSliderRelay*)
{
    // During a drag, values join the open gesture; a lone value gets its own begin and end.
    if (dragging)
        attachment.setValueAsPartOfGesture (relay.getValue());
    else
        attachment.setValueAsCompleteGesture (relay.getValue());
}

void WebSliderParameterAttachment::sliderDragStarted (WebSliderRelay*)
{
    // Repeated drag starts open only one gesture, and an end without a start does nothing.
    if (dragging)
        return;

    dragging = true;
    attachment.beginGesture();
}

void WebSliderParameterAttachment::sliderDragEnded (WebSliderRelay*)
{
    if (! dragging)
        return;

    dragging = false;
    attachment.endGesture();
}

void WebSliderParameterAttachment::initialUpdateRequested (WebSliderRelay*)
{
    sendInitialUpdate();
}

} // namespace vornask
