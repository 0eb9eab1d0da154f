#include "support/alloc.h"
