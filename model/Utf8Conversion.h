#pragma once
// The buffer forms of the UTF-8 conversions live with the others in platform/Text.h.
#include "platform/Text.h"
