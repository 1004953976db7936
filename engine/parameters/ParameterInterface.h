#pragma once

#include "engine/parameters/ParameterInfo.h"
#include "engine/vocabulary/Types.h"

namespace Zarvo
{

/** Parameter access, implemented alike by the patch, the engine, the core object and every
    parameter interface handle. Values are plain values in the parameter's own range unless
    the operation says normalised (0 to 1). */
class ParameterInterface
{
public:
    virtual ParameterIndex getNumParameters() const = 0;
    virtual const char* getParameterName (ParameterIndex index) const = 0;
    virtual const char* getParameterId (ParameterIndex index) const = 0;
    virtual void getParameterInfo (ParameterIndex index, ParameterInfo* info) const = 0;
    virtual number getParameterValue (ParameterIndex index) const = 0;
    virtual void setParameterValue (ParameterIndex index, number value, MillisecondTime time) = 0;

    virtual number getNormalizedParameterValue (ParameterIndex index) const
    {
        return convertToNormalizedParameterValue (index, getParameterValue (index));
    }

    virtual void setNormalizedParameterValue (ParameterIndex index, number normalizedValue, MillisecondTime time)
    {
        setParameterValue (index, convertFromNormalizedParameterValue (index, normalizedValue), time);
    }

    virtual number convertToNormalizedParameterValue (ParameterIndex index, number value) const = 0;
    virtual number convertFromNormalizedParameterValue (ParameterIndex index, number normalizedValue) const = 0;

    virtual number constrainParameterValue (ParameterIndex, number value) const { return value; }

protected:
    ~ParameterInterface() = default;
};

} // namespace Zarvo
