#include "fd_output.h"
