#include "scan/inputs.h"
