#pragma once

#include "engine/interfaces/ProcessInterface.h"

namespace Zarvo
{

/** A processing object whose code lives outside the patch. */
class ExternalBase : public ProcessInterface
{
};

} // namespace Zarvo
