#pragma once

namespace Zarvo
{

class ProbingInterface
{
public:
    /** Debugging data of the patcher; every patcher here answers null. */
    virtual void* getProbingData() = 0;

protected:
    ~ProbingInterface() = default;
};

} // namespace Zarvo
