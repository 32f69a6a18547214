#include "torvex/torvex.h"

namespace torvex {}  // namespace torvex
