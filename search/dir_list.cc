#include "search/dir_list.h"
