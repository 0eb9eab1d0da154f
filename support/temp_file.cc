#include "support/temp_file.h"
