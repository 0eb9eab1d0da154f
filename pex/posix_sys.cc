#include "pex/posix_sys.h"
