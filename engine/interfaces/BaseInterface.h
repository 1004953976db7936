#pragma once

#include "engine/parameters/ParameterInterface.h"

namespace Zarvo
{

class BaseInterface : public ParameterInterface
{
public:
    /** One-time set-up after the object was installed in an engine. */
    virtual void initialize() = 0;

    virtual Index getNumMidiInputPorts() const = 0;
    virtual Index getNumMidiOutputPorts() const = 0;
    virtual Index getNumInputChannels() const = 0;
    virtual Index getNumOutputChannels() const = 0;

protected:
    ~BaseInterface() = default;
};

} // namespace Zarvo
