/*
 * Fills every override named here with a no-op, a zero or the identity. A test can then build a
 * parameter interface and override only the calls it watches. The parameter list is empty, nothing
 * scheduled is kept, and the interface answers as active.
 */
#pragma once

#include "engine/parameters/ParameterEventInterfaceImpl.h"

namespace VornaskTest
{

/** A parameter interface with no parameters that does nothing with what the engine hands
    it and stays active: tests derive from it and override only what they watch. */
struct StubParameterInterface : Zarvo::ParameterEventInterfaceImpl
{
    // With zero parameters, a caller that loops up to getNumParameters never asks for an index. If
    // one does, it gets empty strings and 0.
    Zarvo::ParameterIndex getNumParameters() const override { return 0; }
    const char* getParameterName (Zarvo::ParameterIndex) const override { return ""; }
    const char* getParameterId (Zarvo::ParameterIndex) const override { return ""; }
    void getParameterInfo (Zarvo::ParameterIndex, Zarvo::ParameterInfo*) const override {}
    Zarvo::number getParameterValue (Zarvo::ParameterIndex) const override { return 0; }
    void setParameterValue (Zarvo::ParameterIndex, Zarvo::number, Zarvo::MillisecondTime) override {}
    // Normalizing is the identity, so a value comes back unchanged in either direction.
    Zarvo::number convertToNormalizedParameterValue (Zarvo::ParameterIndex, Zarvo::number v) const override { return v; }
    Zarvo::number convertFromNormalizedParameterValue (Zarvo::ParameterIndex, Zarvo::number v) const override { return v; }

    void scheduleEvent (Zarvo::EventVariant) override {}
    void setScheduleCallback (ScheduleCallback) override {}
    void drainEvents() override {}
    void refreshParameterValues() override {}
    void queueParameterNotification (const Zarvo::ParameterEvent&, Zarvo::ParameterIndex, Zarvo::number) override {}
    // Reports that no events were pulled and leaves the list as it was.
    std::size_t pullEvents (Zarvo::EventList&, Zarvo::MillisecondTime, std::size_t) override { return 0; }
    void flushNotifications (Zarvo::MillisecondTime) override {}
    void pushEvent (Zarvo::EventVariant) override {}
    void notifyEventsPending() override {}
    // Stays true even after deactivate or requestRemoval, because both of those do nothing.
    bool isActive() const override { return true; }
    void deactivate() override {}
    void requestRemoval() override {}
};

} // namespace VornaskTest
