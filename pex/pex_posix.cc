#include "pex/pex.h"
