#include "support/join.h"
